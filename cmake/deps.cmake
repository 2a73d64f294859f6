# Third-party libraries, found once and exposed as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

find_package(nlohmann_json 3 REQUIRED)

# fmt is used header-only so that every platform builds it the same way.
find_path(FMT_INCLUDE_DIR fmt/format.h REQUIRED)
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
endif()
if(QC_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
