# Third-party libraries, found once and exposed as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)  # the executable needs no zlib1.dll beside it
endif()
find_package(ZLIB REQUIRED)

if(WIN32)
  # Cross build: the libraries come from the cache that scripts/windows-deps builds (QC_WINDOWS_DEPS,
  # searched through the toolchain file), under the names the Linux build gets from pkg-config.
  # Wide-character Windows APIs throughout, Windows 10 and later.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  find_package(re2 CONFIG REQUIRED)
  add_library(PkgConfig::RE2 INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)
  find_library(SPNG_STATIC_LIBRARY spng_static REQUIRED)
  find_path(SPNG_INCLUDE_DIR spng.h REQUIRED)
  add_library(PkgConfig::SPNG INTERFACE IMPORTED)
  target_include_directories(PkgConfig::SPNG INTERFACE ${SPNG_INCLUDE_DIR})
  target_link_libraries(PkgConfig::SPNG INTERFACE ${SPNG_STATIC_LIBRARY} ZLIB::ZLIB)
  target_compile_definitions(PkgConfig::SPNG INTERFACE SPNG_STATIC)
  # Header-only libraries: a folder of links to just their headers.
  set(QC_WINDOWS_HEADERS ${QC_WINDOWS_DEPS}/headers)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${QC_WINDOWS_HEADERS})
  set(FMT_INCLUDE_DIR ${QC_WINDOWS_HEADERS})
else()
  pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  find_package(nlohmann_json 3 REQUIRED)
  find_path(FMT_INCLUDE_DIR fmt/format.h REQUIRED)
endif()

# fmt is used header-only so that every platform builds it the same way.
add_library(qc_fmt INTERFACE)
target_include_directories(qc_fmt SYSTEM INTERFACE ${FMT_INCLUDE_DIR})
target_compile_definitions(qc_fmt INTERFACE FMT_HEADER_ONLY=1)

if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
endif()

if(QC_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  if(WIN32)
    # Every test program of the Windows build gets POSIX's setenv and unsetenv.
    set_property(TARGET GTest::gtest APPEND PROPERTY INTERFACE_COMPILE_OPTIONS
      "SHELL:-include ${PROJECT_SOURCE_DIR}/src/testing/posix_env_windows.h")
  endif()
endif()
if(QC_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
