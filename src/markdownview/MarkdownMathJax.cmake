# MathJax's TeX input and SVG output go into the program as a resource; the
# Markdown view runs them in a JavaScript engine (scripts/setup installs the
# package from the npm lock file).
set(CN_MATHJAX_DIR "${CMAKE_SOURCE_DIR}/node_modules/mathjax-full/js" CACHE PATH "MathJax's CommonJS modules")
set(mathjax_parts adaptors core handlers util output/common output/svg
  input/tex/base input/tex/ams input/tex/newcommand input/tex/noundefined input/tex/boldsymbol
  input/tex/cancel input/tex/enclose input/tex/color input/tex/braket)
set(mathjax_files "")
foreach(part ${mathjax_parts})
  file(GLOB_RECURSE found RELATIVE ${CN_MATHJAX_DIR} ${CN_MATHJAX_DIR}/${part}/*.js)
  list(APPEND mathjax_files ${found})
endforeach()
file(GLOB top RELATIVE ${CN_MATHJAX_DIR} ${CN_MATHJAX_DIR}/*.js ${CN_MATHJAX_DIR}/input/*.js
  ${CN_MATHJAX_DIR}/output/*.js ${CN_MATHJAX_DIR}/input/tex/*.js)
list(APPEND mathjax_files ${top} components/version.js)
if(NOT EXISTS ${CN_MATHJAX_DIR}/mathjax.js)
  message(FATAL_ERROR "MathJax not found in CN_MATHJAX_DIR (${CN_MATHJAX_DIR}); run scripts/setup")
endif()
set(mathjax_entries "")
foreach(f ${mathjax_files})
  string(APPEND mathjax_entries "    <file alias=\"${f}\">${CN_MATHJAX_DIR}/${f}</file>\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/markdown_mathjax.qrc
  CONTENT "<RCC>\n  <qresource prefix=\"/mathjax\">\n${mathjax_entries}  </qresource>\n</RCC>\n")
target_sources(cn_markdownview PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/markdown_mathjax.qrc)
target_link_libraries(cn_markdownview PUBLIC Qt6::Svg)
