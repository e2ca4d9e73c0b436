# Third-party libraries, all from Debian's packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system regex iostreams)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(NSS REQUIRED IMPORTED_TARGET nss)
pkg_check_modules(P11KIT REQUIRED IMPORTED_TARGET p11-kit-1)
find_package(CURL REQUIRED)

# easylogging++ ships as a header and a source file; build it once, without its
# default log file, so nothing is ever created in the working folder.
add_library(elpp STATIC /usr/include/easylogging++.cc)
target_include_directories(elpp SYSTEM PUBLIC /usr/include)
target_compile_definitions(elpp PUBLIC ELPP_NO_DEFAULT_LOG_FILE ELPP_NO_CHECK_MACROS ELPP_NO_LOG_TO_FILE_DEFAULT_OFF)
# A command-line argument must not redirect the log to a file of its choosing.
target_compile_definitions(elpp PUBLIC ELPP_DISABLE_LOG_FILE_FROM_ARG)
target_compile_options(elpp PRIVATE -w)
set_target_properties(elpp PROPERTIES POSITION_INDEPENDENT_CODE ON)
