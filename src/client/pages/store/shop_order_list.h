#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QString>

class AppLocalizations;

// The paged list of the store: ten entries a page out of `count`. Its rows are the current
// page's entries, each carrying its index in the whole list; the page index is brought down to
// the last page when the list shrinks. The paging line (shown with more than one page) carries
// its own texts in six languages, chosen by the message locale, with plain ASCII digits.
class ShopOrderList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY pagingChanged)
    Q_PROPERTY(int pageIndex READ pageIndex NOTIFY pagingChanged)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY pagingChanged)
    Q_PROPERTY(bool pagingVisible READ pagingVisible NOTIFY pagingChanged)
    Q_PROPERTY(bool previousEnabled READ previousEnabled NOTIFY pagingChanged)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY pagingChanged)
    Q_PROPERTY(QString rangeText READ rangeText NOTIFY pagingChanged)
    Q_PROPERTY(QString previousTooltip READ previousTooltip NOTIFY pagingChanged)
    Q_PROPERTY(QString nextTooltip READ nextTooltip NOTIFY pagingChanged)

public:
    static constexpr int PAGE_SIZE = 10;

    enum Role {
        // The entry's index in the whole list (int).
        EntryIndexRole = Qt::UserRole + 1,
    };

    explicit ShopOrderList(AppLocalizations& texts, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return _count; }
    void setCount(int count);
    int pageIndex() const { return _page; }
    int pageCount() const;
    bool pagingVisible() const { return pageCount() > 1; }
    bool previousEnabled() const { return _page > 0; }
    bool nextEnabled() const { return _page < pageCount() - 1; }
    // "11–12 of 12": the first and last entry shown, counted from 1.
    QString rangeText() const;
    QString previousTooltip() const;
    QString nextTooltip() const;

    Q_INVOKABLE void previousPage();
    Q_INVOKABLE void nextPage();

signals:
    void pagingChanged();
    // The page shown changed: the list returns to its top.
    void pageShown();

private:
    void _show(int page, int count);
    int _firstShown() const { return _page * PAGE_SIZE; }

    AppLocalizations& _texts;
    int _count = 0;
    int _page = 0;
};
