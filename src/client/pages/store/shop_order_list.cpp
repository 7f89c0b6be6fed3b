/*
 * Presents one page of a longer list as rows that carry only an index into the whole list,
 * together with the texts of the paging line. Page turns and count changes all pass through _show,
 * which keeps the page in range, resets the model and then emits the signals. Texts are looked up
 * by locale on each read, so a locale change only needs pagingChanged.
 */
#include "pages/store/shop_order_list.h"

#include <algorithm>

#include "l10n/app_localizations.h"

namespace {

// The paging line's texts: "%1–%2 of %3", previous page, next page.
struct ShopPagingTexts {
    const char* language;
    const char* range;
    const char* previous;
    const char* next;
};
// English first: the fallback.
constexpr ShopPagingTexts SHOP_PAGING_TEXTS[] = {
    {"en", "%1\u2013%2 of %3", "Previous page", "Next page"},
    {"zh_CN", "第 %1\u2013%2 条，共 %3 条", "上一页", "下一页"},
    {"zh_TW", "第 %1\u2013%2 筆，共 %3 筆", "上一頁", "下一頁"},
    {"ja", "%3 件中 %1\u2013%2 件", "前のページ", "次のページ"},
    {"ru", "%1\u2013%2 из %3", "Предыдущая страница", "Следующая страница"},
    {"fa", "%1\u2013%2 از %3", "صفحهٔ قبل", "صفحهٔ بعد"},
};

// The table's language of a message locale ("zh_Hant_TW" → zh_TW, "ru_RU" → ru).
const ShopPagingTexts& shopPagingTexts(const QString& locale) {
    const QStringList parts = QString(locale).replace(u'-', u'_').split(u'_');
    const QString language = parts.value(0).toLower();
    QString key = language;
    // Chinese is chosen by script or region: "zh-HK" becomes zh_TW, while plain "zh" becomes
    // zh_CN. Other languages ignore the region, and one without an entry, such as "de_DE", ends at
    // the English fallback.
    if (language == QLatin1String("zh")) {
        const bool traditional = parts.contains(QLatin1String("Hant"), Qt::CaseInsensitive) ||
                                 parts.contains(QLatin1String("TW")) || parts.contains(QLatin1String("HK")) ||
                                 parts.contains(QLatin1String("MO"));
        key = traditional ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
    }
    for (const ShopPagingTexts& texts : SHOP_PAGING_TEXTS) {
        if (key == QLatin1String(texts.language)) {
            return texts;
        }
    }
    return SHOP_PAGING_TEXTS[0];
}

}  // namespace

ShopOrderList::ShopOrderList(AppLocalizations& texts, QObject* parent) : QAbstractListModel(parent), _texts(texts) {
    connect(&texts, &AppLocalizations::localeChanged, this, &ShopOrderList::pagingChanged);
}

int ShopOrderList::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) {
        return 0;
    }
    // The last page may be partly filled, and an empty list gives 0 rows.
    return std::clamp(_count - _firstShown(), 0, PAGE_SIZE);
}

QVariant ShopOrderList::data(const QModelIndex& index, int role) const {
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    if (role != EntryIndexRole) {
        return {};
    }
    // The position in the whole list, not within the page.
    return _firstShown() + index.row();
}

QHash<int, QByteArray> ShopOrderList::roleNames() const { return {{EntryIndexRole, "entryIndex"}}; }

// Rounds up: 2 * PAGE_SIZE + 1 entries make 3 pages. An empty list still counts as one page.
int ShopOrderList::pageCount() const { return std::max(1, (_count + PAGE_SIZE - 1) / PAGE_SIZE); }

void ShopOrderList::setCount(int count) { _show(_page, std::max(0, count)); }

QString ShopOrderList::rangeText() const {
    // Capping by the count gives "0–0 of 0" for an empty list and ends a partly filled last page
    // at its last entry.
    const int first = std::min(_firstShown() + 1, _count);
    const int last = std::min(_firstShown() + PAGE_SIZE, _count);
    // Each arg fills the lowest number left, so the order of the calls holds even where a
    // translation puts %3 first.
    return QString::fromUtf8(shopPagingTexts(_texts.locale()).range).arg(first).arg(last).arg(_count);
}

QString ShopOrderList::previousTooltip() const { return QString::fromUtf8(shopPagingTexts(_texts.locale()).previous); }

QString ShopOrderList::nextTooltip() const { return QString::fromUtf8(shopPagingTexts(_texts.locale()).next); }

void ShopOrderList::previousPage() {
    if (previousEnabled()) {
        _show(_page - 1, _count);
    }
}

void ShopOrderList::nextPage() {
    if (nextEnabled()) {
        _show(_page + 1, _count);
    }
}

void ShopOrderList::_show(int page, int count) {
    const int lastPage = std::max(1, (count + PAGE_SIZE - 1) / PAGE_SIZE) - 1;
    // When the count shrinks, a page past the new end falls back to the last one that exists.
    const int next = std::clamp(page, 0, lastPage);
    if (next == _page && count == _count) {
        return;
    }
    const bool turned = next != _page;
    // rowCount depends on both page and count, so they change together inside the reset.
    beginResetModel();
    _page = next;
    _count = count;
    endResetModel();
    emit pagingChanged();
    // Also true when a smaller count forced the page back, but not when only the count changed.
    if (turned) {
        emit pageShown();
    }
}
