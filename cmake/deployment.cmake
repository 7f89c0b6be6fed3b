# Deployment values compiled into the client: the outside addresses that are defaults of records
# (the core's DNS resolvers and the geo-data locations). Production builds set them on the
# cmake command line; the defaults are public services. The counts and forms are fixed by the
# records that use them and checked here, and the values must be plain host names, addresses or
# URLs, so they can go into C++ string literals as they are.

set(VEMRA_DNS_BOOTSTRAP_RESOLVER "223.5.5.5" CACHE STRING
  "IPv4 address of the plain resolver that resolves the other resolvers' names")
set(VEMRA_DNS_DOH_HOSTS "doh.pub;dns.alidns.com" CACHE STRING
  "Host names of the two DNS-over-HTTPS main resolvers (served under /dns-query)")
set(VEMRA_DNS_DOT_ADDRESSES "8.8.4.4;1.1.1.1" CACHE STRING
  "IPv4 addresses of the two DNS-over-TLS fallback resolvers")
set(VEMRA_DNS_LOCAL_SIGNIN_HOST "localhost.ptlogin2.qq.com" CACHE STRING
  "Host name of a web service's local sign-in helper that must get real answers in fake-IP mode")
set(VEMRA_DNS_POLICY_SITE "www.baidu.com" CACHE STRING
  "Web site resolved through its own resolver in the default nameserver policy")
set(VEMRA_DNS_POLICY_SITE_RESOLVER "114.114.114.114" CACHE STRING
  "IPv4 address of the plain resolver for that web site")
set(VEMRA_DNS_INTERNAL_DOMAIN "internal.example.com" CACHE STRING
  "Internal example domain resolved by 10.0.0.1 in the default nameserver policy")
set(VEMRA_DNS_FALLBACK_DOMAINS "google.com;facebook.com;youtube.com" CACHE STRING
  "The three foreign domains whose answers always come from the fallback resolvers")
set(VEMRA_GEODATA_BASE_URL "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest" CACHE STRING
  "Location of the latest release of the geo-data repository (files are appended with a /)")

set(VEMRA_REAL_DNS_DOH_ADDRESSES "1.1.1.1;8.8.8.8;9.9.9.9;223.5.5.5;223.6.6.6" CACHE STRING
  "IPv4 addresses of the five DNS-over-HTTPS resolvers of the built configuration: three international, then two of one mainland resolver")
set(VEMRA_REAL_DNS_PLAIN_ADDRESSES "223.5.5.5;119.29.29.29" CACHE STRING
  "IPv4 addresses of the two plain resolvers of the built configuration: that mainland resolver's first, then another mainland one")
set(VEMRA_REAL_DNS_NCSI_DOMAINS "msftconnecttest.com;msftncsi.com" CACHE STRING
  "The two Windows network-connectivity-check domains kept out of fake-IP answers")
set(VEMRA_REAL_DNS_NTP_POOL_DOMAIN "pool.ntp.org" CACHE STRING
  "The public NTP pool domain kept out of fake-IP answers")
set(VEMRA_REAL_DNS_APP_MARKET_DOMAIN "market.xiaomi.com" CACHE STRING
  "A phone maker's application-market domain kept out of fake-IP answers")

set(VEMRA_TEST_URL "http://cp.cloudflare.com/generate_204" CACHE STRING
  "Default address of delay tests: a plain-HTTP connectivity check answering 204 with an empty body")
set(VEMRA_BYPASS_HEAD "*zhihu.com;*zhimg.com;*jd.com;100ime-iat-api.xfyun.cn;*360buyimg.com" CACHE STRING
  "The five outside web services at the head of the system proxy's default bypass list")

# Placeholders on loopback blocks, so that a build without the operator's values probes nothing
# beyond this machine; production builds name Cloudflare's own ranges.
set(VEMRA_CF_SAMPLE_RANGES "127.8.0.0/13;127.16.0.0/14;127.24.0.0/13;127.32.0.0/15;127.40.0.0/18;127.40.64.0/18;127.48.0.0/20;127.48.16.0/20" CACHE STRING
  "The Cloudflare address optimiser's eight IPv4 sampling ranges, with the prefix lengths 13, 14, 13, 15, 18, 18, 20, 20 in this order")
set(VEMRA_CF_SEED_ADDRESSES "127.8.0.1;127.16.0.1;127.24.0.1;127.32.0.1;127.40.0.1;127.40.64.1;127.48.0.1;127.48.16.1;127.8.0.17;127.16.0.17;127.24.0.17;127.32.0.17;127.40.0.17;127.40.64.17;127.48.0.17;127.48.16.17;127.8.0.33;127.16.0.33;127.24.0.33;127.32.0.33;127.40.0.33;127.40.64.33;127.48.0.33;127.48.16.33;127.8.0.49;127.16.0.49;127.24.0.49;127.32.0.49" CACHE STRING
  "The Cloudflare address optimiser's 28 seed addresses inside its sampling ranges; the first four are its fallback choice")

# The gateway's built-in endpoints and seeding resolvers. The repository holds placeholders (".test"
# names, and loopback addresses nobody serves, so an unconfigured build reaches nothing beyond this
# machine); production builds set the operator's values.
set(VEMRA_GW_HOSTS "api1.vemra.test;api2.vemra.test" CACHE STRING
  "The two gateway host names of the operator's first domain")
set(VEMRA_GW_EDGE_ADDRESS "127.77.0.10" CACHE STRING
  "IPv4 address of the CDN edge in front of the first domain")
set(VEMRA_GW_SERVER_ADDRESS "127.77.1.10" CACHE STRING
  "IPv4 address of the operator's own server for the first domain")
set(VEMRA_GW_CLOUDFLARE_HOSTS "cf1.vemra-edge.test;cf2.vemra-edge.test" CACHE STRING
  "The two gateway host names of the operator's second domain, served through Cloudflare")
set(VEMRA_GW_CLOUDFLARE_ADDRESSES "127.77.2.10;127.77.2.11" CACHE STRING
  "IPv4 addresses of two Cloudflare edges")
set(VEMRA_GW_CLOUDFLARE_RESOLVER "https://127.77.2.53/dns-query" CACHE STRING
  "Cloudflare's public DNS-over-HTTPS resolver by IP address (JSON form)")
set(VEMRA_GW_SEED_RESOLVERS "https://127.77.0.53/resolve;https://127.77.1.53/resolve" CACHE STRING
  "Two public DNS-over-HTTPS resolvers by IP address (JSON form); the first serves the CDN edge entries")

# Node selection's data-probe targets and its independent 204 page. The core downloads through a
# node from them; their paths are fixed by the probe. Placeholders on loopback nobody serves;
# production builds name the public test-file hosts, Cloudflare's speed test and a 204 page.
set(VEMRA_PROBE_TARGET_HOSTS "127.77.3.10;127.77.3.11;127.77.3.12" CACHE STRING
  "Hosts of the data probe's 1 MB file (HTTPS), 10 MB file (plain HTTP) and speed-test download (HTTPS), in this order")
set(VEMRA_PROBE_PAGE_HOST "127.77.3.13" CACHE STRING
  "Host of the plain-HTTP page answering 204 that delay tests fall back to")
# Where the gateway client heals its road from when every endpoint is blocked: the rescue
# sources, the host names of the two fallback tiers, the object-storage host of the emergency
# manifest, and the address the internet check dials. Placeholders as above.
set(VEMRA_GW_RESCUE_SOURCES "https://127.77.3.10/fallback/rescue-endpoints.bin" CACHE STRING
  "The rescue sources: HTTPS URLs of encrypted endpoint lists, tried in order, separated by commas")
set(VEMRA_GW_FALLBACK_PRIMARY_HOSTS "fb1.vemra-quorrin.test;fb2.vemra-quorrin.test" CACHE STRING
  "The two host names of the operator's primary fallback domain")
set(VEMRA_GW_FALLBACK_SECONDARY_HOSTS "fb1.vemra-belvast.test;fb2.vemra-belvast.test" CACHE STRING
  "The two host names of the operator's secondary fallback domain")
set(VEMRA_GW_OBJECT_STORAGE_HOST "127.77.3.10" CACHE STRING
  "The object-storage host that serves the emergency manifest")
set(VEMRA_INTERNET_PROBE_ADDRESS "127.77.4.53" CACHE STRING
  "IPv4 address of a public anycast DNS server that the internet check connects to on port 443")

# Self-update's mirror: the object-storage bucket that mirrors installers, and the object-storage
# provider's domain (installers for other platforms are never taken from a bucket there).
# Placeholders that nobody serves; production builds name the operator's bucket.
set(VEMRA_UPDATE_MIRROR_BASE "https://updates.vemra-mirror.test/installers" CACHE STRING
  "Address of the object-storage bucket that mirrors installers; a download's path is put under its host")
set(VEMRA_OBJECT_STORAGE_DOMAIN "oss.vemra-storage.test" CACHE STRING
  "Domain of the object-storage provider that hosts the installer mirror")
# The public IP-information services of the IP check, in the check's order; their paths and
# schemes (plain HTTP for the fifth) are fixed by the layouts they answer in. Placeholders as above.
set(VEMRA_IP_INFO_URLS "https://127.77.5.1/;https://127.77.5.2/;https://127.77.5.3/json;https://127.77.5.4/json;http://127.77.5.5/json;https://127.77.5.6/geoip;https://127.77.5.7/json" CACHE STRING
  "The seven IP-information service URLs: two HTTPS at the root, two HTTPS at /json, plain HTTP at /json, HTTPS at /geoip, HTTPS at /json")

# The application signing key of unauthenticated gateway calls: a secret the operator supplies
# when building (never committed). Empty, the default, gives no key: such calls are refused.
set(VEMRA_APP_SIGNING_KEY "" CACHE STRING
  "The gateway's application signing key: 64 lowercase hexadecimal digits, or empty for none")

set(_ipv4 "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
set(_host "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
set(_url "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
set(_http_url "^http://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
set(_ipv4_range "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)/([0-9]+)$")
set(_host_pattern "^[*]?[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")

function(_vemra_check_deployment name pattern count)
  list(LENGTH ${name} n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "${name} must hold ${count} value(s), holds ${n}: ${${name}}")
  endif()
  foreach(value IN LISTS ${name})
    if(NOT value MATCHES "${pattern}")
      message(FATAL_ERROR "${name}: \"${value}\" is not of the expected form")
    endif()
  endforeach()
endfunction()

# Turns a CMake list into the items of a C++ initialiser: "a", "b".
function(_vemra_cpp_items out name)
  list(TRANSFORM ${name} PREPEND "\"" OUTPUT_VARIABLE quoted)
  list(TRANSFORM quoted APPEND "\"")
  list(JOIN quoted ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# Writes the generated header for `target` and puts it on its include path.
function(vemra_deployment_header target)
  _vemra_check_deployment(VEMRA_DNS_BOOTSTRAP_RESOLVER "${_ipv4}" 1)
  _vemra_check_deployment(VEMRA_DNS_DOH_HOSTS "${_host}" 2)
  _vemra_check_deployment(VEMRA_DNS_DOT_ADDRESSES "${_ipv4}" 2)
  _vemra_check_deployment(VEMRA_DNS_LOCAL_SIGNIN_HOST "${_host}" 1)
  _vemra_check_deployment(VEMRA_DNS_POLICY_SITE "${_host}" 1)
  _vemra_check_deployment(VEMRA_DNS_POLICY_SITE_RESOLVER "${_ipv4}" 1)
  _vemra_check_deployment(VEMRA_DNS_INTERNAL_DOMAIN "${_host}" 1)
  _vemra_check_deployment(VEMRA_DNS_FALLBACK_DOMAINS "${_host}" 3)
  _vemra_check_deployment(VEMRA_GEODATA_BASE_URL "${_url}" 1)
  _vemra_check_deployment(VEMRA_REAL_DNS_DOH_ADDRESSES "${_ipv4}" 5)
  _vemra_check_deployment(VEMRA_REAL_DNS_PLAIN_ADDRESSES "${_ipv4}" 2)
  _vemra_check_deployment(VEMRA_REAL_DNS_NCSI_DOMAINS "${_host}" 2)
  _vemra_check_deployment(VEMRA_REAL_DNS_NTP_POOL_DOMAIN "${_host}" 1)
  _vemra_check_deployment(VEMRA_REAL_DNS_APP_MARKET_DOMAIN "${_host}" 1)
  _vemra_check_deployment(VEMRA_TEST_URL "${_http_url}" 1)
  _vemra_check_deployment(VEMRA_BYPASS_HEAD "${_host_pattern}" 5)
  _vemra_check_deployment(VEMRA_CF_SAMPLE_RANGES "${_ipv4_range}" 8)
  _vemra_check_deployment(VEMRA_CF_SEED_ADDRESSES "${_ipv4}" 28)
  # The optimiser samples each range by its size: the lengths are part of its design.
  set(_cf_lengths "")
  foreach(range IN LISTS VEMRA_CF_SAMPLE_RANGES)
    string(REGEX REPLACE "^.*/" "" length "${range}")
    list(APPEND _cf_lengths "${length}")
  endforeach()
  if(NOT _cf_lengths STREQUAL "13;14;13;15;18;18;20;20")
    message(FATAL_ERROR "VEMRA_CF_SAMPLE_RANGES must have the prefix lengths 13, 14, 13, 15, 18, 18, 20, 20: ${VEMRA_CF_SAMPLE_RANGES}")
  endif()
  _vemra_cpp_items(VEMRA_CF_SAMPLE_RANGES_ITEMS VEMRA_CF_SAMPLE_RANGES)
  _vemra_cpp_items(VEMRA_CF_SEED_ADDRESSES_ITEMS VEMRA_CF_SEED_ADDRESSES)

  _vemra_check_deployment(VEMRA_GW_HOSTS "${_host}" 2)
  _vemra_check_deployment(VEMRA_GW_EDGE_ADDRESS "${_ipv4}" 1)
  _vemra_check_deployment(VEMRA_GW_SERVER_ADDRESS "${_ipv4}" 1)
  _vemra_check_deployment(VEMRA_GW_CLOUDFLARE_HOSTS "${_host}" 2)
  _vemra_check_deployment(VEMRA_GW_CLOUDFLARE_ADDRESSES "${_ipv4}" 2)
  _vemra_check_deployment(VEMRA_GW_CLOUDFLARE_RESOLVER "${_url}" 1)
  _vemra_check_deployment(VEMRA_GW_SEED_RESOLVERS "${_url}" 2)
  _vemra_check_deployment(VEMRA_PROBE_TARGET_HOSTS "${_host}" 3)
  _vemra_check_deployment(VEMRA_PROBE_PAGE_HOST "${_host}" 1)
  _vemra_cpp_items(VEMRA_PROBE_TARGET_HOSTS_ITEMS VEMRA_PROBE_TARGET_HOSTS)
  string(REPLACE "," ";" _rescue_sources "${VEMRA_GW_RESCUE_SOURCES}")
  foreach(source IN LISTS _rescue_sources)
    string(STRIP "${source}" source)
    if(NOT source STREQUAL "" AND NOT source MATCHES "${_url}")
      message(FATAL_ERROR "VEMRA_GW_RESCUE_SOURCES: \"${source}\" is not of the expected form")
    endif()
  endforeach()
  _vemra_check_deployment(VEMRA_GW_FALLBACK_PRIMARY_HOSTS "${_host}" 2)
  _vemra_check_deployment(VEMRA_GW_FALLBACK_SECONDARY_HOSTS "${_host}" 2)
  _vemra_check_deployment(VEMRA_GW_OBJECT_STORAGE_HOST "${_host}" 1)
  _vemra_check_deployment(VEMRA_INTERNET_PROBE_ADDRESS "${_ipv4}" 1)
  _vemra_check_deployment(VEMRA_IP_INFO_URLS "^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$" 7)
  _vemra_cpp_items(VEMRA_IP_INFO_URLS_ITEMS VEMRA_IP_INFO_URLS)
  _vemra_cpp_items(VEMRA_GW_FALLBACK_PRIMARY_HOSTS_ITEMS VEMRA_GW_FALLBACK_PRIMARY_HOSTS)
  _vemra_cpp_items(VEMRA_GW_FALLBACK_SECONDARY_HOSTS_ITEMS VEMRA_GW_FALLBACK_SECONDARY_HOSTS)
  _vemra_cpp_items(VEMRA_GW_HOSTS_ITEMS VEMRA_GW_HOSTS)
  _vemra_cpp_items(VEMRA_GW_CLOUDFLARE_HOSTS_ITEMS VEMRA_GW_CLOUDFLARE_HOSTS)
  _vemra_cpp_items(VEMRA_GW_CLOUDFLARE_ADDRESSES_ITEMS VEMRA_GW_CLOUDFLARE_ADDRESSES)
  _vemra_cpp_items(VEMRA_GW_SEED_RESOLVERS_ITEMS VEMRA_GW_SEED_RESOLVERS)
  _vemra_cpp_items(VEMRA_DNS_DOH_HOSTS_ITEMS VEMRA_DNS_DOH_HOSTS)
  _vemra_cpp_items(VEMRA_DNS_DOT_ADDRESSES_ITEMS VEMRA_DNS_DOT_ADDRESSES)
  _vemra_cpp_items(VEMRA_DNS_FALLBACK_DOMAINS_ITEMS VEMRA_DNS_FALLBACK_DOMAINS)
  _vemra_cpp_items(VEMRA_BYPASS_HEAD_ITEMS VEMRA_BYPASS_HEAD)
  _vemra_cpp_items(VEMRA_REAL_DNS_DOH_ADDRESSES_ITEMS VEMRA_REAL_DNS_DOH_ADDRESSES)
  _vemra_cpp_items(VEMRA_REAL_DNS_PLAIN_ADDRESSES_ITEMS VEMRA_REAL_DNS_PLAIN_ADDRESSES)
  _vemra_cpp_items(VEMRA_REAL_DNS_NCSI_DOMAINS_ITEMS VEMRA_REAL_DNS_NCSI_DOMAINS)
  _vemra_check_deployment(VEMRA_UPDATE_MIRROR_BASE "${_url}" 1)
  _vemra_check_deployment(VEMRA_OBJECT_STORAGE_DOMAIN "${_host}" 1)
  # The value is a secret: the message never shows it.
  if(NOT VEMRA_APP_SIGNING_KEY STREQUAL "" AND NOT VEMRA_APP_SIGNING_KEY MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "VEMRA_APP_SIGNING_KEY must be 64 lowercase hexadecimal digits or empty")
  endif()
  string(LENGTH "${VEMRA_APP_SIGNING_KEY}" _key_length)
  if(NOT _key_length EQUAL 0 AND NOT _key_length EQUAL 64)
    message(FATAL_ERROR "VEMRA_APP_SIGNING_KEY must be 64 lowercase hexadecimal digits or empty")
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/deployment_build.h.in" "${dir}/deployment_build.h" @ONLY)
  target_include_directories(${target} PUBLIC "${dir}")
endfunction()
