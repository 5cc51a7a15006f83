# cmake -DIN=<source .lang> -DOUT=<shipped .lang> -DVERSION=<x.y> -P ShipTranslations.cmake
# Writes the translation file shipped beside the executable: the source with
# the About box's version line made from the project's version.
file(READ "${IN}" text)
string(REGEX REPLACE "(^|\n)TAboutBox\\.Version=[^\r\n]*" "\\1TAboutBox.Version=Version ${VERSION}" text "${text}")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
