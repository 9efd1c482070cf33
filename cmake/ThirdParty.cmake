# nlohmann JSON: the cross compiler must never see /usr/include, so the headers are
# copied into a build-tree folder that holds only nlohmann/.
set(VARN_NLOHMANN_SOURCE /usr/include/nlohmann)
if(NOT EXISTS ${VARN_NLOHMANN_SOURCE}/json.hpp)
  message(FATAL_ERROR "nlohmann JSON not found in ${VARN_NLOHMANN_SOURCE}; run scripts/install-deps.sh")
endif()
set(VARN_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(COPY ${VARN_NLOHMANN_SOURCE} DESTINATION ${VARN_THIRD_PARTY_INCLUDE})
add_library(varn_nlohmann INTERFACE)
target_include_directories(varn_nlohmann SYSTEM INTERFACE ${VARN_THIRD_PARTY_INCLUDE})
target_compile_definitions(varn_nlohmann INTERFACE JSON_USE_IMPLICIT_CONVERSIONS=0)

# CLI11 (varnctl's argument parser), header-only: copied the same way into a folder of its
# own that holds only CLI/.
set(VARN_CLI11_SOURCE /usr/include/CLI)
if(NOT EXISTS ${VARN_CLI11_SOURCE}/CLI.hpp)
  message(FATAL_ERROR "CLI11 not found in ${VARN_CLI11_SOURCE}; run scripts/install-deps.sh")
endif()
set(VARN_CLI11_INCLUDE ${CMAKE_BINARY_DIR}/third_party/cli11/include)
file(COPY ${VARN_CLI11_SOURCE} DESTINATION ${VARN_CLI11_INCLUDE})
add_library(varn_cli11 INTERFACE)
target_include_directories(varn_cli11 SYSTEM INTERFACE ${VARN_CLI11_INCLUDE})

# GoogleTest built from Debian's sources by the cross compiler.
set(VARN_GTEST_SOURCE /usr/src/googletest)
if(NOT EXISTS ${VARN_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${VARN_GTEST_SOURCE}; run scripts/install-deps.sh")
endif()
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VARN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
