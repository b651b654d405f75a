# Makes a program's JavaScript the same bytes from the same build: emscripten's file packager
# writes a random package_uuid into it (used only to cache the data in IndexedDB, which this
# page does not ask for); this puts one made from the data file's SHA-256 in its place.
#
#   cmake -DJS=sprites.js -DDATA=sprites.data -P stable_package_id.cmake
file(READ ${JS} text)
file(SHA256 ${DATA} hash)
string(SUBSTRING ${hash} 0 8 a)
string(SUBSTRING ${hash} 8 4 b)
string(SUBSTRING ${hash} 12 4 c)
string(SUBSTRING ${hash} 16 4 d)
string(SUBSTRING ${hash} 20 12 e)
string(REGEX REPLACE "\"package_uuid\":\"[0-9a-f-]+\"" "\"package_uuid\":\"${a}-${b}-${c}-${d}-${e}\"" stable "${text}")
if(stable STREQUAL text AND NOT text MATCHES "\"package_uuid\":\"${a}-")
  message(FATAL_ERROR "no package_uuid in ${JS}")
endif()
file(WRITE ${JS} "${stable}")
