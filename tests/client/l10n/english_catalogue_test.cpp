// The English texts through the accessor and through the compiled-in catalogue, and the one
// shape every catalogue file shares with English.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QVariant>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

#include "l10n/app_localizations.h"
#include "l10n/intl/catalogue_shape.h"
#include "l10n/intl/message_lookup.h"
#include "l10n/intl/messages_all.h"
#include "support/fixtures.h"

namespace {

using OrderedJson = nlohmann::ordered_json;

// Throws if the JSON value is not a string, so a badly shaped fixture fails the test instead of
// comparing as empty text.
QString englishQ(const OrderedJson& value) { return QString::fromStdString(value.get<std::string>()); }

// Parses the compiled-in English file afresh for each caller, who owns the result. The English
// file must be present, because what read returns is dereferenced at once.
std::unique_ptr<MessageLookup> englishCatalogue() {
    return MessageLookup::parse(QStringLiteral("en"), *ResourceCatalogues().read(QStringLiteral("en")));
}

// The arguments a method of the spec's list is called with, and its text built from them.
struct EnglishCall {
    // Held in parameter order as qint64 or QString; callMethod chooses its call by their number
    // and by the type of the first.
    QList<QVariant> arguments;
    QString expected;
};

// Builds the same arguments twice, as QVariants for the call and as message values for the
// expected text. The count reaches only parameters of kind int, so a method that takes just texts
// gives the same result for every count.
EnglishCall englishCallFor(const OrderedJson& method, qint64 count) {
    EnglishCall call;
    QList<MessageArgument> values;
    // The first text looks like a placeholder itself: filling that scanned inserted text again
    // would turn its {1} into B. The list is indexed by parameter position, so a text parameter
    // can stand only at position 0 or 1.
    const QStringList texts{QStringLiteral("A{1}"), QStringLiteral("B")};
    for (std::size_t i = 0; i < method["kinds"].size(); ++i) {
        if (method["kinds"][i] == "int") {
            call.arguments << QVariant(count);
            values << static_cast<double>(count);
        } else {
            call.arguments << QVariant(texts[static_cast<qsizetype>(i)]);
            values << texts[static_cast<qsizetype>(i)];
        }
    }
    // A method without parameters may still have a placeholder in its form, and one empty value
    // fills it with nothing. The call's own argument list stays empty, so the method is still
    // invoked without arguments.
    if (values.isEmpty()) {
        values << QString();
    }
    // Only a count of exactly 1 takes the "one" form; 0 and 21 take "other".
    const QString form = method.contains("plural") ? englishQ(method["plural"][count == 1 ? "one" : "other"]) : englishQ(method["form"]);
    call.expected = message_format::fill(form, values);
    return call;
}

// Calls the accessor's method `key` by name: each generated method exists under its key with
// its parameter kinds.
QString callMethod(AppLocalizations& texts, const std::string& key, const EnglishCall& call) {
    QString result;
    const QList<QVariant>& a = call.arguments;
    const auto text = [](const QVariant& v) { return v.toString(); };
    const char* name = key.c_str();
    // Kept apart from the result, since a method that was found may rightly return an empty text.
    bool invoked = false;
    if (a.isEmpty()) {
        // A direct connection runs the method before invokeMethod returns, which is what lets the
        // return value be read here.
        invoked = QMetaObject::invokeMethod(&texts, name, Qt::DirectConnection, Q_RETURN_ARG(QString, result));
    } else if (a.size() == 2) {
        // Both arguments go as strings without a look at their types, so this branch suits only
        // methods that take two QStrings.
        invoked = QMetaObject::invokeMethod(&texts, name, Qt::DirectConnection, Q_RETURN_ARG(QString, result),
                                            Q_ARG(QString, text(a[0])), Q_ARG(QString, text(a[1])));
    } else if (a[0].typeId() == QMetaType::LongLong) {
        // The method is matched by name and parameter types, so one declared with another integer
        // type would not be found.
        invoked = QMetaObject::invokeMethod(&texts, name, Qt::DirectConnection, Q_RETURN_ARG(QString, result),
                                            Q_ARG(qint64, a[0].toLongLong()));
    } else {
        invoked = QMetaObject::invokeMethod(&texts, name, Qt::DirectConnection, Q_RETURN_ARG(QString, result),
                                            Q_ARG(QString, text(a[0])));
    }
    // The marker carries the key and differs from the expected text, so a missing method shows up
    // as a failed comparison that names it.
    return invoked ? result : QStringLiteral("<no method %1>").arg(QString::fromStdString(key));
}

// Every text the client looks up, before any load (the accessor's defaults) and with English
// loaded (the catalogue), against the texts listed for them, by code point.
TEST(EnglishTexts, EveryLookedUpKeyGivesItsListedText) {
    const OrderedJson listed = OrderedJson::parse(readFixture("l10n/english_texts.json"));
    AppLocalizations texts;
    // The defaults must come first: both phases use the same object, and once English is loaded it
    // no longer answers from its defaults alone.
    for (const bool loaded : {false, true}) {
        if (loaded) {
            texts.load(QStringLiteral("en"));
        }
        const std::string phase = loaded ? "catalogue" : "defaults";
        for (const auto& [key, text] : listed["getters"].items()) {
            // A getter is read as a Qt property by its key. An unknown property gives an invalid
            // QVariant, which turns into empty text and fails against any listed text that is not
            // empty.
            EXPECT_EQ(texts.property(key.c_str()).toString(), englishQ(text)) << phase << " getter " << key;
            EXPECT_EQ(texts.textForKey(QString::fromStdString(key)), englishQ(text)) << phase << " by key " << key;
        }
        EXPECT_EQ(texts.fixedText(AppLocalizations::FixedKey::updateChecksumFailed), englishQ(listed["fixed"]["updateChecksumFailed"]));
        EXPECT_EQ(texts.fixedText(AppLocalizations::FixedKey::updateDownloadFailed), englishQ(listed["fixed"]["updateDownloadFailed"]));
        for (const auto& [key, text] : listed["composed"].items()) {
            // A composed key gives itself until the English catalogue is installed.
            EXPECT_EQ(texts.lookup(QString::fromStdString(key)), loaded ? englishQ(text) : QString::fromStdString(key))
                << phase << " composed " << key;
        }
        for (const auto& [key, method] : listed["methods"].items()) {
            // 1 takes the singular, 0 and 21 the plural. 21 would catch a rule that looks only at
            // the last digit.
            for (const qint64 count : {1, 0, 21}) {
                const EnglishCall call = englishCallFor(method, count);
                EXPECT_EQ(callMethod(texts, key, call), call.expected) << phase << " method " << key << " " << count;
            }
        }
    }
    // The catalogue itself holds the same texts.
    const auto catalogue = englishCatalogue();
    // Methods are left out here because these groups are compared as plain entry text, while
    // methods need arguments and were compared through calls above.
    for (const char* group : {"getters", "fixed", "composed"}) {
        for (const auto& [key, text] : listed[group].items()) {
            const MessageEntry* entry = catalogue->find(QString::fromStdString(key));
            // Has to stop the test, as the entry is dereferenced on the next line.
            ASSERT_NE(entry, nullptr) << key;
            EXPECT_EQ(entry->text, englishQ(text)) << key;
        }
    }
}

TEST(EnglishTexts, CharactersThatLookAlikeStayApart) {
    // Nothing is loaded, so these are the accessor's built-in defaults.
    AppLocalizations texts;
    EXPECT_EQ(texts.connecting(), QStringLiteral("Connecting..."));
    // One ellipsis character, U+2026, unlike the three full stops that end the text of
    // connecting().
    EXPECT_TRUE(texts.connSwitchingNode().endsWith(QChar(0x2026)));
    // The colon is the fullwidth U+FF1A, not the ASCII one it resembles.
    EXPECT_EQ(texts.connectivity(), QStringLiteral("Connectivity") + QChar(0xFF1A));
    EXPECT_EQ(texts.tip(), QStringLiteral("tip"));
    // The leading space belongs to the text here and in daysUnit(), so trimming either would fail.
    EXPECT_EQ(texts.entries(), QStringLiteral(" entries"));
    EXPECT_EQ(texts.daysUnit(), QStringLiteral(" days"));
    EXPECT_EQ(texts.rescueOk(), QStringLiteral("Recovered! Endpoints updated.\nPlease log out and log in again."));
    // The trailing underscore is only in the C++ name: delete and auto are keywords, and connect
    // and disconnect are already QObject members. The texts do not show it.
    EXPECT_EQ(texts.delete_(), QStringLiteral("Delete"));
    EXPECT_EQ(texts.auto_(), QStringLiteral("Auto"));
    EXPECT_EQ(texts.connect_(), QStringLiteral("Connect"));
    EXPECT_EQ(texts.disconnect_(), QStringLiteral("Disconnect"));
}

TEST(EnglishTexts, MethodsFillTheirArguments) {
    AppLocalizations texts;
    // Beyond the plurals, the rows fix three more points: numbers are written without grouping
    // (1234, not 1,234), an empty argument leaves the surrounding text and its trailing space as
    // they are, and methods called without arguments leave no placeholder behind.
    const std::pair<QString, QString> cases[] = {
        {texts.minutesAgo(1), QStringLiteral("1 minute ago")},
        {texts.minutesAgo(0), QStringLiteral("0 minutes ago")},
        {texts.minutesAgo(21), QStringLiteral("21 minutes ago")},
        {texts.guestVipTransferGuestDays(1), QStringLiteral("Guest membership: 1 day left")},
        {texts.guestVipTransferGuestDays(3), QStringLiteral("Guest membership: 3 days left")},
        {texts.passwordResetResendIn(30), QStringLiteral("30s")},
        {texts.paymentMethodN(1234), QStringLiteral("Method 1234")},
        {texts.quotaProtectionText(QStringLiteral("A"), QStringLiteral("B")), QStringLiteral("A B")},
        {texts.fetchOrdersFailed(), QStringLiteral("Failed to load orders: ")},
        {texts.urlTip(), QStringLiteral(" must be a url")},
        {texts.acctActionCheckin(QString()), QStringLiteral("Daily check-in \u00b7 get ")},
        {texts.updateAvailableBody(QStringLiteral("2.1.0")), QStringLiteral("Version 2.1.0 is available.")},
    };
    for (const auto& [got, expected] : cases) {
        EXPECT_EQ(got, expected);
    }
}

TEST(EnglishTexts, ComposedKeysBeforeAndAfterTheFirstLoad) {
    AppLocalizations texts;
    // A composed key has no built-in default and comes back unchanged, whereas the getter on the
    // next line already answers in English.
    EXPECT_EQ(texts.lookup(QStringLiteral("dashboard")), QStringLiteral("dashboard"));
    EXPECT_EQ(texts.exit(), QStringLiteral("Exit"));
    texts.load(QStringLiteral("en"));
    // Loading gives most of these keys their text. zh_TW and fa have no entry in the English
    // catalogue, so they still come back as the key itself.
    const std::pair<const char*, const char*> cases[] = {
        {"dashboard", "Dashboard"},  {"action_tun", "TUN"},         {"fruitSaladScheme", "FruitSalad"},
        {"zh_CN", "Simplified Chinese"}, {"restoreStrategy_override", "Override"},
        {"zh_TW", "zh_TW"},          {"fa", "fa"},                  {"Default", "Default"},
    };
    for (const auto& [key, text] : cases) {
        EXPECT_EQ(texts.lookup(QString::fromLatin1(key)), QString::fromLatin1(text)) << key;
    }
    // The tray asks by key: a getter's key, or a mode's composed key.
    EXPECT_EQ(texts.textForKey(QStringLiteral("standardMode")), QStringLiteral("Standard Mode"));
    // This is a composed key, so the word depends on the load above.
    EXPECT_EQ(texts.textForKey(QStringLiteral("global")), QStringLiteral("Global"));
}

TEST(CatalogueShape, EnglishHoldsTheKeysInTheirOrder) {
    const auto english = englishCatalogue();
    const auto& entries = english->entries();
    // Adding or removing an English text means changing this number, and the count of 49 below as
    // well if the entry is a function.
    ASSERT_EQ(entries.size(), 1010u);
    // The first and last keys pin the file's order, which is not alphabetical throughout:
    // passwordResetResendIn comes last although yearsAgo is also a key.
    EXPECT_EQ(entries.front().key, QStringLiteral("acctFreeQuotaBodyNoReset"));
    EXPECT_EQ(entries.back().key, QStringLiteral("passwordResetResendIn"));
    QSet<QString> keys;
    QStringList numbered;
    QStringList named;
    QStringList twoArguments;
    for (const MessageEntry& entry : entries) {
        EXPECT_FALSE(keys.contains(entry.key)) << entry.key.toStdString();
        keys.insert(entry.key);
        // Length tells the two naming styles apart: up to three characters, such as m31, counts as
        // numbered and anything longer as named. A name like m100 would land among the named ones
        // and fail their capital letter check.
        if (entry.kind == MessageEntry::Kind::function) {
            (entry.function.size() <= 3 ? numbered : named) << entry.function;
            if (entry.arguments == 2) {
                twoArguments << entry.key;
            }
        }
    }
    EXPECT_EQ(numbered.size() + named.size(), 49);
    EXPECT_EQ(numbered.first(), QStringLiteral("m0"));
    EXPECT_EQ(english->find(QStringLiteral("amountDue"))->function, QStringLiteral("m0"));
    EXPECT_EQ(english->find(QStringLiteral("yearsAgo"))->function, QStringLiteral("m31"));
    // The numbers must start at 0, have no gaps and follow file order, so inserting a numbered
    // function in the middle means renumbering those after it.
    for (qsizetype i = 0; i < numbered.size(); ++i) {
        EXPECT_EQ(numbered[i], QStringLiteral("m%1").arg(i));
    }
    for (const QString& name : named) {
        EXPECT_TRUE(name.startsWith(u'm') && name[1].isUpper()) << name.toStdString();
    }
    // Gathered in file order, so swapping the two entries in the catalogue would fail this too.
    EXPECT_EQ(twoArguments, (QStringList{QStringLiteral("quotaProtectionText"), QStringLiteral("smartSwitchNotify")}));
    EXPECT_FALSE(keys.contains(QStringLiteral("fa")));
    EXPECT_FALSE(keys.contains(QStringLiteral("zh_TW")));
}

TEST(CatalogueShape, EveryCatalogueFileMatchesEnglish) {
    const auto english = englishCatalogue();
    // The files are found by listing the compiled-in resources, so a new catalogue is checked
    // without a change here.
    const QStringList files = QDir(QStringLiteral(":/l10n/intl")).entryList({QStringLiteral("messages_*.json")});
    // Guards against an empty listing, with which the loop below would pass without checking
    // anything.
    EXPECT_TRUE(files.contains(QStringLiteral("messages_en.json")));
    for (const QString& file : files) {
        QFile catalogue(QStringLiteral(":/l10n/intl/") + file);
        ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
        // Cuts the nine characters of "messages_" and the five of ".json", so messages_en.json is
        // parsed as en.
        const auto parsed = MessageLookup::parse(file.mid(9).chopped(5), catalogue.readAll());
        EXPECT_EQ(catalogueShapeFault(*english, *parsed), std::nullopt) << file.toStdString();
    }
}

// English with one fault put in; the check names the key.
TEST(CatalogueShape, EachFaultIsFoundAndNamed) {
    // The catalogue is an array whose elements hold the key at position 0 and, at position 1,
    // either a plain text or an object with the function's details.
    const OrderedJson english = OrderedJson::parse(ResourceCatalogues().read(QStringLiteral("en"))->toStdString());
    // Searches the untouched English array, not the copy being changed. The positions fit the copy
    // because each fault starts from an equal one. An absent key gives the array's size, which is
    // past the end, so a key named in a fault must exist in English.
    const auto indexOf = [&](const std::string& key) {
        for (std::size_t i = 0; i < english.size(); ++i) {
            if (english[i][0] == key) {
                return i;
            }
        }
        return english.size();
    };
    // In turn: two neighbours swapped, an entry removed, one doubled, a function replaced by a
    // plain text, a changed argument count, and a line break turned into a space. The string
    // beside each is the key the report must name; for the swap that is exit, the first place
    // where the order differs.
    const std::pair<std::function<void(OrderedJson&)>, const char*> faults[] = {
        {[&](OrderedJson& c) { std::swap(c[indexOf("exit")], c[indexOf("exit") + 1]); }, "exit"},
        {[&](OrderedJson& c) { c.erase(indexOf("cancel")); }, "cancel"},
        {[&](OrderedJson& c) { c.insert(c.begin() + static_cast<long>(indexOf("tip")), c[indexOf("tip")]); }, "tip"},
        {[&](OrderedJson& c) { c[indexOf("minutesAgo")][1] = "minutes"; }, "minutesAgo"},
        {[&](OrderedJson& c) { c[indexOf("autoVia")][1]["args"] = 2; }, "autoVia"},
        {[&](OrderedJson& c) { c[indexOf("rescueOk")][1] = "Recovered! Endpoints updated. Please log out and log in again."; },
         "rescueOk"},
    };
    const auto reference = englishCatalogue();
    for (const auto& [fault, key] : faults) {
        // A fresh copy each time, so faults do not pile up and hide one another.
        OrderedJson broken = english;
        fault(broken);
        const auto parsed = MessageLookup::parse(QStringLiteral("xx"), QByteArray::fromStdString(broken.dump()));
        const auto found = catalogueShapeFault(*reference, *parsed);
        ASSERT_TRUE(found.has_value()) << key;
        // The key is sought with its quotation marks, so that a longer key containing it does not
        // count as a match.
        EXPECT_TRUE(found->contains(QStringLiteral("\"%1\"").arg(QString::fromLatin1(key)))) << found->toStdString();
    }
}

TEST(SoundForm, TextsAnswerEnglishBeforeAnyLoad) {
    AppLocalizations texts;
    // The starting locale is en_US, though the English catalogue itself is loaded under the name
    // en.
    EXPECT_EQ(texts.locale(), QStringLiteral("en_US"));
    EXPECT_EQ(texts.tip(), QStringLiteral("tip"));
    EXPECT_EQ(texts.cancel(), QStringLiteral("Cancel"));
    EXPECT_EQ(texts.confirm(), QStringLiteral("Confirm"));
    EXPECT_EQ(texts.textForKey(QStringLiteral("rule")), QStringLiteral("Rule"));
    // Checked last, to show that none of the lookups above installed a catalogue on the way.
    EXPECT_FALSE(texts.messages().installed());
}

}  // namespace
