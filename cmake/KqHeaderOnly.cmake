# Header-only libraries for the tools (client, simulator, benchmarks), never
# for the DLLs. Each enters the build through a folder of its own under the
# build tree that holds only its headers: passing /usr/include itself to the
# cross compiler would put Linux's C library headers before MinGW's.
set(KQ_HEADER_ONLY_ROOT /usr/include CACHE PATH "Folder holding CLI/, nlohmann/ and toml++/")

# kq_header_only(target folder package): an INTERFACE target whose include
# folder holds a link to <root>/<folder> and nothing else.
function(kq_header_only target folder package)
  set(source ${KQ_HEADER_ONLY_ROOT}/${folder})
  if(NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "${source} not found: install ${package} (scripts/setup.sh does)")
  endif()
  set(include_dir ${CMAKE_BINARY_DIR}/header-only/${target})
  file(MAKE_DIRECTORY ${include_dir})
  file(CREATE_LINK ${source} ${include_dir}/${folder} SYMBOLIC)
  add_library(kq_${target} INTERFACE)
  target_include_directories(kq_${target} SYSTEM INTERFACE ${include_dir})
  add_library(kq::${target} ALIAS kq_${target})
endfunction()

kq_header_only(cli11 CLI libcli11-dev)
kq_header_only(json nlohmann nlohmann-json3-dev)
kq_header_only(toml toml++ libtomlplusplus-dev)
# Parse errors come back as values, as everywhere else in this project; the
# formatters are not used.
target_compile_definitions(kq_toml INTERFACE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0 TOML_ENABLE_FORMATTERS=0)
