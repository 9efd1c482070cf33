# Shared build helpers.

# varn_add_subdirectories(): adds every child folder of the current source folder that
# has a CMakeLists.txt, so a subsystem's tests, benches or stand-ins join by existing.
function(varn_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# ---- One way to build a target ------------------------------------------------------
# Every exe and library of the project is made by varn_add_executable or varn_add_library
# (third-party targets are not): each gets the warnings of VARN_WARNINGS, which are
# errors, and the source folder as its include root; one that ships names its file
# description, which gives it the version resource and the install rules
# (varn_install_shipped at the end of the top CMakeLists.txt installs what was named).

# varn_ship(<target> <file description>): the target ships. Gives it its version resource
# and records it for varn_install_shipped. For a target that is not made by the two
# helpers below in its own folder.
function(varn_ship target description)
  varn_add_version_resource(${target} "${description}")
  set_property(GLOBAL APPEND PROPERTY VARN_SHIPPED_TARGETS ${target})
endfunction()

# varn_install_shipped(): the install rules of every shipped target (varn_install_binaries).
function(varn_install_shipped)
  get_property(targets GLOBAL PROPERTY VARN_SHIPPED_TARGETS)
  varn_install_binaries(${targets})
endfunction()

# What both helpers give a target; `scope` is the include root's (PUBLIC for libraries
# that others link, PRIVATE for exes and DLLs).
function(varn_configure_target target scope)
  cmake_parse_arguments(ARG "" "SHIPPED" "LIBS;PUBLIC_LIBS;DEPENDS" ${ARGN})
  target_compile_options(${target} PRIVATE ${VARN_WARNINGS})
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR})
  if(ARG_LIBS)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  endif()
  if(ARG_PUBLIC_LIBS)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  if(ARG_SHIPPED)
    varn_ship(${target} "${ARG_SHIPPED}")
  endif()
endfunction()

# varn_add_executable(<name> [WIDE_MAIN] [WINDOWS] SOURCES ... [LIBS ...] [DEPENDS ...]
#                     [SHIPPED <file description>])
# WIDE_MAIN: the entry point is wmain (-municode). WINDOWS: a window-subsystem exe.
# LIBS are linked privately; DEPENDS are targets that must be built first (the DLLs an
# exe starts or loads at run time).
function(varn_add_executable name)
  cmake_parse_arguments(ARG "WIDE_MAIN;WINDOWS" "SHIPPED" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_WIDE_MAIN)
    target_link_options(${name} PRIVATE -municode)
  endif()
  if(ARG_WINDOWS)
    target_link_options(${name} PRIVATE -mwindows)
  endif()
  varn_configure_target(${name} PRIVATE LIBS ${ARG_LIBS} DEPENDS ${ARG_DEPENDS}
    SHIPPED "${ARG_SHIPPED}")
endfunction()

# varn_add_library(<name> STATIC|OBJECT|SHARED [SOURCES ...] [DEF <file.def>] [KILL_AT]
#                  [LIBS ...] [PUBLIC_LIBS ...] [DEPENDS ...] [SHIPPED <file description>])
# A DLL (SHARED) is named <name>.dll, without the lib prefix; DEF gives its exports, and
# KILL_AT exports them without their stdcall @N suffix. LIBS are linked privately,
# PUBLIC_LIBS also to whatever links this library.
function(varn_add_library name kind)
  cmake_parse_arguments(ARG "KILL_AT" "DEF;SHIPPED" "SOURCES;LIBS;PUBLIC_LIBS;DEPENDS" ${ARGN})
  add_library(${name} ${kind} ${ARG_SOURCES} ${ARG_DEF})
  if(kind STREQUAL "SHARED")
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
    set(scope PRIVATE)
  else()
    set(scope PUBLIC)
  endif()
  if(ARG_KILL_AT)
    target_link_options(${name} PRIVATE "LINKER:--kill-at")
  endif()
  varn_configure_target(${name} ${scope} LIBS ${ARG_LIBS} PUBLIC_LIBS ${ARG_PUBLIC_LIBS}
    DEPENDS ${ARG_DEPENDS} SHIPPED "${ARG_SHIPPED}")
endfunction()
# ---- end of one way to build a target -------------------------------------------------

# varn_add_import_library(<target-name> <def-file> <dll-name> DELAY|DIRECT)
# Makes an import library for <dll-name> from one of our own .def files in product/.
# DELAY: the first call of any function loads the library through __delayLoadHelper2
# instead of the system loader (the plug-in). DIRECT: an ordinary import library (for
# stand-ins and tools that load a product library the usual way).
function(varn_add_import_library target def dll mode)
  if(mode STREQUAL "DELAY")
    set(kind -y)
  else()
    set(kind -l)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  # dlltool names the library's symbols after the output path as given; a bare file name,
  # written in its own folder, keeps the build folder's path out of every binary.
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_DLLTOOL} -d ${def} -D ${dll} -k ${kind} lib${target}.a
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${def}
    COMMENT "Import library (${mode}) for ${dll}")
  add_custom_target(${target}_gen DEPENDS ${out})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${out})
  add_dependencies(${target} ${target}_gen)
endfunction()

# varn_add_wine_test(<exe-target> [NAME test] [ARGS arg...] [RESOURCE_LOCK lock...]
#                    [TIMEOUT s] [ENVIRONMENT VAR=value...])
# Registers a test exe with CTest (as NAME, by default the target's name). It runs under
# Wine through the emulator wrapper, after the shared prefix exists (fixture
# wine_prefix). Each test finds the browsers' registration keys below a registry prefix
# named after it, so tests never meet there: the variable is in its environment, which
# the test exe and the test builds it starts (the plug-in's in a host, varnctl's) hand to
# their in-process seams (tests/support/test_seams_from_environment.h); the shipped
# binaries read no such variable.
function(varn_add_wine_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT;NAME" "RESOURCE_LOCK;ARGS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  set(environment "VARN_TEST_BROWSER_KEY_PREFIX=set:SOFTWARE\\VarnTests\\${ARG_NAME}")
  foreach(variable ${ARG_ENVIRONMENT})
    string(REPLACE "=" "=set:" variable "${variable}")
    list(APPEND environment "${variable}")
  endforeach()
  add_test(NAME ${ARG_NAME} COMMAND ${target} ${ARG_ARGS})
  set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT_MODIFICATION "${environment}")
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()

# varn_add_unit_test(<name> SOURCES ... [LIBS ...] [RESOURCE_LOCK ...] [DELAY_LOAD]
#                    [CASES Suite.Case...] [CASE_ENVIRONMENT Suite.Case VAR=value...])
# A GoogleTest exe linked against varn_core, run as one CTest test. The product
# libraries are imported the ordinary way unless DELAY_LOAD asks for the plug-in's
# delayed imports (which find them only through the delay-load registry keys).
# CASES runs each named case as a CTest test of its own, "<name>/<Suite.Case>", so the
# long cases of one exe run side by side; "<name>" runs every other case, so a case
# added to the file always runs. CASE_ENVIRONMENT gives one of those cases (or "<name>"
# for the rest) environment variables of its own, one pair per entry.
function(varn_add_unit_test name)
  cmake_parse_arguments(ARG "DELAY_LOAD" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;DEPENDS;CASES;CASE_ENVIRONMENT" ${ARGN})
  if(ARG_DELAY_LOAD)
    set(product varn_product_delay)
  else()
    set(product varn_product_import)
  endif()
  # The stand-ins must sit in build/bin whenever a test runs, however it imports them.
  varn_add_executable(${name} SOURCES ${ARG_SOURCES}
    LIBS varn_core varn_test_support GTest::gmock GTest::gtest ${ARG_LIBS} ${product}
    DEPENDS qn_orb_ipc_32 qn_varnlib_32 qn_orb_velda_32 qn_orb_client_auth_32 ${ARG_DEPENDS})
  set(extra)
  if(ARG_RESOURCE_LOCK)
    list(APPEND extra RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_TIMEOUT)
    list(APPEND extra TIMEOUT ${ARG_TIMEOUT})
  endif()
  # Pairs of CASE_ENVIRONMENT: case, then VAR=value.
  set(pairs ${ARG_CASE_ENVIRONMENT})
  set(others)
  foreach(case ${ARG_CASES} ${name})
    set(environment)
    set(index 0)
    list(LENGTH pairs count)
    while(index LESS count)
      list(GET pairs ${index} owner)
      math(EXPR next "${index} + 1")
      list(GET pairs ${next} variable)
      if(owner STREQUAL case)
        list(APPEND environment ${variable})
      endif()
      math(EXPR index "${index} + 2")
    endwhile()
    if(case STREQUAL name)
      set(filter)
      if(others)
        set(filter ARGS --gtest_filter=-${others})
      endif()
      varn_add_wine_test(${name} ${filter} ENVIRONMENT ${environment} ${extra})
    else()
      varn_add_wine_test(${name} NAME ${name}/${case} ARGS --gtest_filter=${case}
        ENVIRONMENT ${environment} ${extra})
      # A case renamed or removed in the file must not pass here by running nothing.
      set_tests_properties(${name}/${case} PROPERTIES FAIL_REGULAR_EXPRESSION "Running 0 tests")
      if(others)
        string(APPEND others ":${case}")
      else()
        set(others ${case})
      endif()
    endif()
  endforeach()
endfunction()

# varn_add_version_resource(<target> <file description>)
# Gives an exe or DLL target its VERSIONINFO resource, made from the one template
# cmake/varn_version.rc.in: the numbers and version texts come from varn_version.h
# (target varn_version), the file type, internal and original file names from the
# target itself, the file description from the caller. The description is written into
# a resource string as it stands, so it holds no double quote.
function(varn_add_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(VARN_RC_FILE_TYPE VFT_APP)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  elseif(type STREQUAL "SHARED_LIBRARY")
    set(VARN_RC_FILE_TYPE VFT_DLL)
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    message(FATAL_ERROR "varn_add_version_resource: ${target} is neither an exe nor a DLL")
  endif()
  if(description MATCHES "\"")
    message(FATAL_ERROR "varn_add_version_resource: the description of ${target} holds a double quote")
  endif()
  get_target_property(VARN_RC_INTERNAL_NAME ${target} OUTPUT_NAME)
  if(NOT VARN_RC_INTERNAL_NAME)
    set(VARN_RC_INTERNAL_NAME ${target})
  endif()
  set(VARN_RC_FILE_NAME ${VARN_RC_INTERNAL_NAME}${suffix})
  set(VARN_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/varn_version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  target_link_libraries(${target} PRIVATE varn_version)
endfunction()

# varn_install_binaries(<target>...)
# Installs the targets' exes and DLLs into the top of the install folder (their import
# libraries only with the component import_libraries, which nothing installs by default)
# and splits their debug info off: each installed binary is linked (--add-gnu-debuglink:
# file name and CRC) to ${CMAKE_BINARY_DIR}/debug/<file>.debug, which holds the debug
# info of the build's own binary (--only-keep-debug). With `cmake --install --strip` (and
# CPack, CPACK_STRIP_FILES) the package gets stripped binaries that a debugger given the
# .debug file still reads. The binaries in bin/ stay as linked, so the tests and debuggers
# of the build tree see no change. objcopy and strip stamp the time of their own run into
# a PE header unless SOURCE_DATE_EPOCH is set: the install script sets it to
# VARN_SOURCE_DATE_EPOCH first, so that the installed bytes do not depend on the day.
function(varn_install_binaries)
  install(CODE "set(ENV{SOURCE_DATE_EPOCH} ${VARN_SOURCE_DATE_EPOCH})")
  install(TARGETS ${ARGN}
    RUNTIME DESTINATION .
    LIBRARY DESTINATION .
    ARCHIVE DESTINATION lib COMPONENT import_libraries EXCLUDE_FROM_ALL)
  set(debug_dir ${CMAKE_BINARY_DIR}/debug)
  foreach(target ${ARGN})
    set(name $<TARGET_FILE_NAME:${target}>)
    install(CODE "
      file(MAKE_DIRECTORY \"${debug_dir}\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug
        \"$<TARGET_FILE:${target}>\" \"${debug_dir}/${name}.debug\" COMMAND_ERROR_IS_FATAL ANY)
      # A file installed before (an up-to-date copy) has its link already: renew it.
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.gnu_debuglink
        --add-gnu-debuglink=${debug_dir}/${name}.debug
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${name}\" COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endfunction()
