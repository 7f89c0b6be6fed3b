# What keeps a unit light (scripts/test prints the five slowest steps of every build):
# - A project header that many units include pulls in no heavy template library (Boost, gmock,
#   yaml-cpp, QtQuick): it forward-declares what it only names and leaves the include to its .cpp.
# - Template-heavy code lives in a .cpp; a template that many units instantiate with the same
#   arguments is instantiated there once (extern template in the header).
# - Coroutines cost the most code per line: a header defines none unless it must be a template.
# - Sources compile in unity batches, so shared headers are parsed once per batch: the client in
#   batches of VEMRA_CLIENT_UNITY_BATCH sources across folders, each test executable in batches
#   of VEMRA_TEST_UNITY_BATCH. Names private to a source file are unique within its target.
#
# Precompiled headers: the third-party and standard headers that most of our translation units
# parse, compiled once per kind of target instead of once per source file. The client's hold only
# headers from outside the project, so a change to our own headers never rebuilds them; the
# tests' also holds the fixture headers that nearly every test executable reaches (a change there
# rebuilds those executables anyway). A source that forgets an include still fails in a build
# without them (-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON).
#
# GCC takes a precompiled header only when the flags that shape code (-fPIC, -fsanitize, -g, the
# language standard) match, so a target reuses the header of one built with the same flags;
# CMake adds -Winvalid-pch, which reports any that GCC refuses.

set(VEMRA_PCH_STD
  <algorithm> <array> <charconv> <chrono> <cmath> <deque> <exception> <functional> <map>
  <memory> <optional> <set> <span> <stdexcept> <string> <string_view> <tuple> <type_traits>
  <utility> <variant> <vector>)

# The client: Qt Core, QCoro's task, nlohmann/json and tsl's ordered containers (records and JSON
# are everywhere); the tests take this set too.
set(VEMRA_PCH_CORE
  ${VEMRA_PCH_STD}
  <QtCore/QByteArray> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QHash>
  <QtCore/QList> <QtCore/QMap> <QtCore/QObject> <QtCore/QPointer> <QtCore/QProperty>
  <QtCore/QSet> <QtCore/QString> <QtCore/QStringList> <QtCore/QStringView> <QtCore/QUrl>
  <QtCore/QVariant> <QtCore/QVariantMap>
  <qcoro/qcorotask.h>
  <nlohmann/json.hpp>
  <tsl/ordered_map.h> <tsl/ordered_set.h>)

# The client library adds the Network classes of its HTTP clients and the QML and Quick classes of
# its view models, which nearly every one of its large batches includes anyway. The tests do not
# take these: measured, a test batch over this larger header took a quarter longer (why is not
# pinned down; GoogleTest's printers and comparisons searching wider overload sets is a guess).
set(VEMRA_PCH_CLIENT
  ${VEMRA_PCH_CORE}
  <QtCore/QCryptographicHash> <QtCore/QDateTime> <QtCore/QRegularExpression> <QtCore/QTimer>
  <QtGui/QColor>
  <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkProxy> <QtNetwork/QNetworkReply>
  <QtNetwork/QNetworkRequest> <QtNetwork/QSslCertificate> <QtNetwork/QSslConfiguration>
  <QtQml/QQmlEngine> <QtQuick/QQuickItem> <QtQuick/QQuickWindow>)

# The client's tests: the core set, GoogleTest, what the fixtures use most (temporary folders,
# child processes, loopback sockets) and the test application with the client headers it and
# most fixtures reach: parsing these was a quarter of a test batch.
set(VEMRA_PCH_TESTS
  ${VEMRA_PCH_CORE}
  <QtCore/QCoreApplication> <QtCore/QProcess> <QtCore/QTemporaryDir>
  <QtNetwork/QHostAddress> <QtNetwork/QTcpServer> <QtNetwork/QTcpSocket>
  <gtest/gtest.h>
  "${PROJECT_SOURCE_DIR}/src/client/common/enum_names.h" "${PROJECT_SOURCE_DIR}/src/client/common/record.h"
  "${PROJECT_SOURCE_DIR}/src/client/providers/global_state.h" "${PROJECT_SOURCE_DIR}/src/client/providers/app_cells.h"
  "${PROJECT_SOURCE_DIR}/src/client/providers/config_cells.h" "${PROJECT_SOURCE_DIR}/src/client/core/core_controller.h"
  "${PROJECT_SOURCE_DIR}/src/client/database/database.h" "${PROJECT_SOURCE_DIR}/src/client/app/app_context.h"
  "${PROJECT_SOURCE_DIR}/tests/support/harness.h" "${PROJECT_SOURCE_DIR}/tests/support/test_app.h")

# -pedantic takes away a predefined macro (__cpp_runtime_arrays) and GCC refuses a precompiled
# header made under other macros, so every source of a target that builds or takes one, its
# generated C++ included (moc's output is pedantic-clean), compiles with -Wpedantic.
function(_vemra_pch_flags target)
  target_compile_options(${target} PRIVATE -Wpedantic)
endfunction()

# vemra_client_pch(<target>): the client's precompiled header, built for the client library.
function(vemra_client_pch target)
  target_precompile_headers(${target} PRIVATE ${VEMRA_PCH_CLIENT})
  _vemra_pch_flags(${target})
endfunction()

# vemra_reuse_client_pch(<target>): a program that links the client library (a probe, a
# benchmark) and builds with its flags takes the library's header instead of compiling its own.
function(vemra_reuse_client_pch target)
  target_precompile_headers(${target} REUSE_FROM vemra_client_lib)
  _vemra_pch_flags(${target})
endfunction()

# vemra_tests_pch_host(): the header the client's test executables share, built once for a
# target of its own. Its host links what every test executable links except Qt Test, whose
# definitions name each test's own folders (QT_TESTCASE_SOURCEDIR): a macro that differs between
# the header and its user makes GCC refuse the header, one that only the user defines does not.
function(vemra_tests_pch_host)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/vemra_tests_pch.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Builds the precompiled header of the tests.\n")
  add_library(vemra_tests_pch OBJECT "${source}")
  target_link_libraries(vemra_tests_pch PRIVATE vemra_client_lib vemra_test_harness vemra_test_backend vemra_system_stubs
    GTest::gtest GTest::gmock)
  target_precompile_headers(vemra_tests_pch PRIVATE ${VEMRA_PCH_TESTS})
  _vemra_pch_flags(vemra_tests_pch)
  vemra_test_code(vemra_tests_pch)
endfunction()

# vemra_reuse_tests_pch(<target>): a test executable, or the harness, takes the tests' header.
function(vemra_reuse_tests_pch target)
  target_precompile_headers(${target} REUSE_FROM vemra_tests_pch)
  _vemra_pch_flags(${target})
  vemra_test_code(${target})
endfunction()
