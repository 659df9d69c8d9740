# Writes a C++ source defining one std::string_view per file, holding the file's bytes.
# cmake -DOUTPUT=web_assets.cpp -DFILES="NAME=path;NAME=path" -P embed_files.cmake
set(text "// Generated from the files named below; edit those, not this.\n#include <string_view>\n\n")
foreach(entry ${FILES})
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Line breaks every 16 bytes keep the generated file readable for compilers and people.
  string(REGEX REPLACE "(('.x..',){16})" "\\1\n" bytes "${bytes}")
  get_filename_component(file_name "${path}" NAME)
  string(APPEND text "// ${file_name}\nstatic constexpr char ${name}_bytes[${size} + 1] = {\n${bytes}0};\n"
         "extern const std::string_view ${name}{${name}_bytes, ${size}};\n\n")
endforeach()
# Written only when changed, so that an unchanged file does not rebuild the server.
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
