# The program's own resources: the style sheet (stored zlib-compressed), the
# application font (copied from Debian's fonts-droid-fallback, stored as it
# is) and the window icon (stored as it is). They are gathered into a
# resource tree in the build folder with a .qrc that the program and each
# app test compile in. On Windows the executable also gets its icon and
# version block from Fusetta.rc.
set(FUSETTA_APP_FONT /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf
    CACHE FILEPATH "Application font embedded in the program (Droid Sans Fallback)")
if(NOT EXISTS ${FUSETTA_APP_FONT})
    message(FATAL_ERROR "The program needs the font ${FUSETTA_APP_FONT}: install fonts-droid-fallback")
endif()

set(program_resource_dir ${CMAKE_CURRENT_BINARY_DIR}/program)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/qss/style.qss ${program_resource_dir}/qss/style.qss COPYONLY)
configure_file(${FUSETTA_APP_FONT} ${program_resource_dir}/font/DroidSansFallback.ttf COPYONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/image/Fusetta.ico ${program_resource_dir}/image/Fusetta.ico COPYONLY)
file(WRITE ${program_resource_dir}/fusetta.qrc.in [=[
<!DOCTYPE RCC>
<RCC version="1.0">
<qresource prefix="/">
    <file compression-algorithm="zlib" compress="9" threshold="0">qss/style.qss</file>
    <file compression-algorithm="none">font/DroidSansFallback.ttf</file>
    <file compression-algorithm="none">image/Fusetta.ico</file>
</qresource>
</RCC>
]=])
# rewritten only when its text changes, so configuring does not force a rebuild
configure_file(${program_resource_dir}/fusetta.qrc.in ${program_resource_dir}/fusetta.qrc COPYONLY)
set_property(GLOBAL APPEND PROPERTY FUSETTA_APP_RESOURCES ${program_resource_dir}/fusetta.qrc)
if(WIN32)
    set_property(GLOBAL APPEND PROPERTY FUSETTA_APP_RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Fusetta.rc)
endif()
