# Writes the C++ source of the window icon's pixels: cmake -DOUTPUT=<file.cpp>
# -DINPUTS=<a.rgba;b.rgba;...> -P icon_source.cmake, the raw RGBA renderings
# of the icon in the order of WINDOW_ICON_SIZES (app/window_icon.h).
set(bytes "")
foreach(input ${INPUTS})
    file(READ ${input} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    string(APPEND bytes "${hex}")
endforeach()
# Lines of 16 bytes.
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from data/waterfall.svg by app/icon_source.cmake.\n"
"#include \"app/window_icon.h\"\n\n"
"const unsigned char WINDOW_ICON_RGBA[4 * WINDOW_ICON_PIXELS] = {\n    ${bytes}\n};\n")
