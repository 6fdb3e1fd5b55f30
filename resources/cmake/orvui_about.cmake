# The about box's logo, compiled into OrvUI as ":/image/Orvane.png".
# The PNG is drawn by resources/image/make_orvane_logo.py and committed.
set(orvui_about_qrc ${CMAKE_CURRENT_BINARY_DIR}/orvui_about.qrc)
file(WRITE ${orvui_about_qrc}.in
"<RCC>
    <qresource prefix=\"/\">
        <file alias=\"image/Orvane.png\">${CMAKE_CURRENT_SOURCE_DIR}/image/Orvane.png</file>
    </qresource>
</RCC>
")
# Rewritten only when its text changes, so the library is not rebuilt needlessly.
configure_file(${orvui_about_qrc}.in ${orvui_about_qrc} COPYONLY)
set_property(GLOBAL APPEND PROPERTY ORVUI_RESOURCES ${orvui_about_qrc})
