# Build-time settings of the product. Change them with -D at configure time.
set(DEFAULT_AUTH_SERVICE_URL "https://auth.harlune.example" CACHE STRING "Base URL of the sign-in service")
set(DEFAULT_PLATFORM_GATEWAY_URL "https://gateway.harlune.example" CACHE STRING "Base URL of the hosted gateway")
set(DEFAULT_TRACING_HOST "https://trace.harlune.example" CACHE STRING "URL of the tracing service")
set(DEFAULT_TRACING_PUBLIC_KEY "pk-lf-vank" CACHE STRING "Tracing public key handed to the engine")
set(DEFAULT_TRACING_SECRET_KEY "sk-lf-vank" CACHE STRING "Tracing secret key handed to the engine")
set(DEV_SHELL_DIR "desktop" CACHE STRING "Folder of the desktop shell in a development checkout")
set(HOSTED_SERVER_ADDRESS "203.0.113.10" CACHE STRING "IPv4 address of the hosted server whose pages may call the host")
set(SERVICE_DOMAIN "harlune.example" CACHE STRING "Domain whose https subdomains may call the host")
set(LOCAL_GATEWAY_FIRST_PORT 8766 CACHE STRING "First port of the range a local engine is started on")
set(LOCAL_GATEWAY_LAST_PORT 8799 CACHE STRING "Last port of the range a local engine is started on")

# The default gateway address: the first port of the local range on 127.0.0.1. The boot page gets it too.
set(DEFAULT_LOCAL_API_BASE "http://127.0.0.1:${LOCAL_GATEWAY_FIRST_PORT}")

# The hosted gateway's host is the host of the hosted gateway URL.
string(REGEX REPLACE "^https://([^/:]+).*$" "\\1" HOSTED_GATEWAY_HOST "${DEFAULT_PLATFORM_GATEWAY_URL}")

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
