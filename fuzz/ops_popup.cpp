// The server-driven popups' readers of outside input. Any bytes give no image or one within the
// pixel bound; any JSON value, and every value inside it, gives a popup list without throwing,
// of at most the list limit, each popup within its limits.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "account/ops_popup.h"
#include "common/json_parse.h"
#include "fuzz_support.h"
#include "pages/ops_popup/image_cache.h"

namespace {

constexpr int LIST_VISIT_DEPTH = 2;

qsizetype codePoints(const QString& text) { return qsizetype(text.toUcs4().size()); }

// The scheme as the client reads an address: through QUrl, whatever its case.
bool isHttps(const QString& address) { return QUrl(address, QUrl::StrictMode).scheme() == QLatin1String("https"); }

void readList(const Json& value) {
    const std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    try {
        const QList<OpsPopup> popups = OpsPopup::parseList(value);
        FUZZ_CHECK(popups.size() <= OpsPopup::LIST_LIMIT, shown);
        for (const OpsPopup& popup : popups) {
            FUZZ_CHECK(codePoints(popup.title) <= OpsPopup::TITLE_LIMIT, shown);
            FUZZ_CHECK(codePoints(popup.body) <= OpsPopup::BODY_LIMIT, shown);
            FUZZ_CHECK(codePoints(popup.buttonText) <= OpsPopup::BUTTON_LIMIT, shown);
            FUZZ_CHECK(popup.imageRatio == 0 || (popup.imageRatio >= 0.25 && popup.imageRatio <= 4), shown);
            FUZZ_CHECK(!popup.hasImage() || isHttps(popup.imageUrl), shown);
            FUZZ_CHECK(popup.link.kind != OpsPopupLinkKind::web || isHttps(popup.link.webUrl), shown);
            FUZZ_CHECK(popup.hasImage() || !popup.title.isEmpty(), shown);
            FUZZ_CHECK(popup.closable || popup.hasButton() || popup.link.kind != OpsPopupLinkKind::none, shown);
        }
    } catch (const std::exception& e) {
        fuzz::fail("the popup list reader threw", __FILE__, __LINE__, e.what() + std::string(" on ") + shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::textOf(data, size));
    const auto image = decodeOpsPopupImage(QByteArray(input.data(), qsizetype(input.size())));
    FUZZ_CHECK(!image || (!image->isNull() && qint64(image->width()) * image->height() <= OPS_POPUP_MAX_PIXELS),
               fuzz::shown(input.substr(0, 64)));
    const Json value = parseJson(input);
    if (!value.is_discarded()) {
        fuzz::eachValue(value, LIST_VISIT_DEPTH, readList);
    }
    return 0;
}
