// Profile texts shown in the code editor come from outside. For any UTF-8 text and each
// language: every token span lies inside its line, spans are ordered and disjoint, the state a
// line leaves is one the next line takes; the fold ranges lie inside the text, one a start
// line at most, and any two nest or are disjoint.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "pages/editor/code_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = input.split(u'\n');
    for (const code_rules::Language language :
         {code_rules::Language::yaml, code_rules::Language::json, code_rules::Language::javaScript}) {
        int state = code_rules::STATE_NORMAL;
        for (const QString& line : lines) {
            const code_rules::LineTokens tokens = code_rules::highlightLine(language, line, state);
            int end = 0;
            for (const code_rules::TokenSpan& span : tokens.spans) {
                FUZZ_CHECK(span.length > 0 && span.start >= end && span.start + span.length <= line.size(),
                           line.toStdString());
                end = span.start + span.length;
            }
            FUZZ_CHECK(tokens.state == code_rules::STATE_NORMAL || tokens.state == code_rules::STATE_BLOCK_COMMENT,
                       line.toStdString());
            state = tokens.state;
        }
        const std::vector<code_rules::FoldRange> ranges = code_rules::foldRanges(language, lines);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const code_rules::FoldRange& a = ranges[i];
            FUZZ_CHECK(a.start >= 0 && a.start < a.end && a.end < lines.size(), input.toStdString());
            FUZZ_CHECK(i == 0 || ranges[i - 1].start < a.start, input.toStdString());
            for (std::size_t k = 0; k < i; ++k) {
                const code_rules::FoldRange& b = ranges[k];
                const bool disjoint = b.end < a.start;
                const bool nested = a.end <= b.end;
                FUZZ_CHECK(disjoint || nested, input.toStdString());
            }
        }
    }
    return 0;
}
