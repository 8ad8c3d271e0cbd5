# Makes the page that needs nothing beside it: the served page with the
# program's script, which holds its WebAssembly, written into it in place of
# the tag that loads planeten.js.
#   cmake -DPAGE=index.html -DSCRIPT=planeten-standalone.js -DOUTPUT=... -P standalone_page.cmake
file(READ "${PAGE}" page)
file(READ "${SCRIPT}" script)
set(tag "<script src=\"planeten.js\"></script>")
string(FIND "${page}" "${tag}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no ${tag}")
endif()
# The script ends at the first "</script" in it, whatever follows.
string(TOLOWER "${script}" lower)
string(FIND "${lower}" "</script" inside)
if(NOT inside EQUAL -1)
  message(FATAL_ERROR "${SCRIPT} holds \"</script\" and cannot go inside a page")
endif()
string(REPLACE "${tag}" "<script>\n${script}</script>" page "${page}")
file(WRITE "${OUTPUT}.part" "${page}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
