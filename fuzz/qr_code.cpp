// Images picked to add a profile come from anywhere. For any image bytes up to 256 KiB, the QR
// path answers either "Please upload a valid QR code" or a decoded text that begins "http://",
// "https://" or "ftp://"; it never fails otherwise and never hangs.
#include <QtCore/QFile>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "qt_support.h"
#include "support/picker_rig.h"

namespace {
// The largest image the target reads.
constexpr std::size_t MAX_BYTES = 256 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MAX_BYTES) {
        return 0;
    }
    fuzz::ensureApplication();
    PickerRig rig;
    const QString path = rig.root.path() + QStringLiteral("/picked.png");
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly), "temporary image");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    rig.dialogs.answers.push_back(path);
    const std::optional<Result<QString>> answer = fuzz::runToEnd(rig.picker.pickerConfigQRCode());
    if (answer->isSuccess()) {
        const QString text = answer->data.value_or(QString());
        FUZZ_CHECK(text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")) ||
                       text.startsWith(QLatin1String("ftp://")),
                   text.toStdString());
    } else {
        FUZZ_CHECK(answer->message == QStringLiteral("Please upload a valid QR code"), answer->message.toStdString());
    }
    return 0;
}
