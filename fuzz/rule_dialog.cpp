// Rule texts come from restored backups and migrated data. For any text, the rule dialog's form
// of it, composed into a rule text again and read back, gives the same form (options count only
// for the keywords that take them).
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "pages/override/override_rules.h"

namespace {

override_rules::RuleForm written(override_rules::RuleForm form) {
    if (!RuleActionExt::hasParams(form.action)) {
        form.src = false;
        form.noResolve = false;
    }
    return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const override_rules::RuleForm form = override_rules::formOf(Rule{1, input, std::nullopt});
    const QString text = override_rules::ruleText(form);
    const override_rules::RuleForm back = override_rules::formOf(Rule{1, text, std::nullopt});
    FUZZ_CHECK(back == written(form), input.toStdString() + " -> " + text.toStdString());
    FUZZ_CHECK(override_rules::ruleText(back) == text, text.toStdString());
    return 0;
}
