# OrvUI's own resources: the icon font (from Debian's fonts-font-awesome) and
# the combo box's arrow image. Both are copied into a resource tree in the
# build folder with a .qrc of their own, so other parts of the kit add their
# files through separate .qrc files without touching this one.
set(ORVUI_ICON_FONT /usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf
    CACHE FILEPATH "Icon font embedded in OrvUI (Font Awesome 4.7.0)")
if(NOT EXISTS ${ORVUI_ICON_FONT})
    message(FATAL_ERROR "OrvUI needs the icon font ${ORVUI_ICON_FONT}: install fonts-font-awesome")
endif()

set(orvui_resource_dir ${CMAKE_CURRENT_BINARY_DIR}/orvui)
configure_file(${ORVUI_ICON_FONT} ${orvui_resource_dir}/font/fontawesome-webfont.ttf COPYONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/image/arrow_down.png ${orvui_resource_dir}/image/arrow_down.png COPYONLY)
file(WRITE ${orvui_resource_dir}/orvui.qrc.in [=[
<!DOCTYPE RCC>
<RCC version="1.0">
<qresource prefix="/">
    <file>font/fontawesome-webfont.ttf</file>
    <file>image/arrow_down.png</file>
</qresource>
</RCC>
]=])
# configure_file rewrites the .qrc only when its text changes, so it does not
# trigger a rebuild on every configure.
configure_file(${orvui_resource_dir}/orvui.qrc.in ${orvui_resource_dir}/orvui.qrc COPYONLY)
set_property(GLOBAL APPEND PROPERTY ORVUI_RESOURCES ${orvui_resource_dir}/orvui.qrc)
