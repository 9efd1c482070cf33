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
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_DLLTOOL} -d ${def} -D ${dll} -k ${kind} ${out}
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
# named after it (the registration's test seam, inherited by the processes it starts),
# so tests never meet there.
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
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VARN_WARNINGS})
  target_link_libraries(${name} PRIVATE varn_core varn_test_support GTest::gmock GTest::gtest
    ${ARG_LIBS} ${product})
  # The stand-ins must sit in build/bin whenever a test runs, however it imports them.
  add_dependencies(${name} qn_orb_ipc_32 qn_varnlib_32 qn_orb_velda_32 qn_orb_client_auth_32)
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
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
