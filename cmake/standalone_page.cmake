# Makes the page that needs nothing beside it: the served page with each
# file it loads from beside it written into it, in place of the tag that
# loads it: scripts and style sheets as they are, an SVG icon as a data: URL.
#   cmake -DPAGE=index.html -DFILES="page.js=page.js;planeten.js=planeten-standalone.js;..."
#         -DOUTPUT=... -P standalone_page.cmake
# Each entry of FILES is the name the page loads and the file to write in
# its place.
file(READ "${PAGE}" page)
foreach(entry IN LISTS FILES)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} name)
  math(EXPR split "${split} + 1")
  string(SUBSTRING "${entry}" ${split} -1 source)
  file(READ "${source}" content)
  if(name MATCHES "\\.js$")
    set(tag "<script src=\"${name}\"></script>")
    set(end "</script")
    set(inline "<script>\n${content}</script>")
  elseif(name MATCHES "\\.css$")
    set(tag "<link rel=\"stylesheet\" href=\"${name}\">")
    set(end "</style")
    set(inline "<style>\n${content}</style>")
  elseif(name MATCHES "\\.svg$")
    string(REGEX MATCH "<link rel=\"icon\" href=\"${name}\"[^>]*>" tag "${page}")
    set(end "")
    # Escaped as far as a URL in an attribute needs.
    string(STRIP "${content}" content)
    foreach(pair "%;%25" "#;%23" "<;%3C" ">;%3E" "\";%22" "\n;%0A")
      list(GET pair 0 from)
      list(GET pair 1 to)
      string(REPLACE "${from}" "${to}" content "${content}")
    endforeach()
    set(inline "<link rel=\"icon\" href=\"data:image/svg+xml,${content}\">")
  else()
    message(FATAL_ERROR "no way to write ${name} into a page")
  endif()
  string(FIND "${page}" "${tag}" at)
  if(tag STREQUAL "" OR at EQUAL -1)
    message(FATAL_ERROR "${PAGE} does not load ${name}")
  endif()
  # A script or a style sheet ends at the first "</script" or "</style" in
  # it, whatever follows.
  if(NOT end STREQUAL "")
    string(TOLOWER "${content}" lower)
    string(FIND "${lower}" "${end}" inside)
    if(NOT inside EQUAL -1)
      message(FATAL_ERROR "${source} holds \"${end}\" and cannot go inside a page")
    endif()
  endif()
  string(REPLACE "${tag}" "${inline}" page "${page}")
endforeach()
file(WRITE "${OUTPUT}.part" "${page}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
