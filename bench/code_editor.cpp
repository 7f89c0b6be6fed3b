// Previews of large profiles open in the code editor: loading a generated 50,000-line YAML into
// a text document with the highlighter attached against setPlainText without one, and counting
// the matches of a frequent word with the find controller against QString::count.
#include <QtGui/QGuiApplication>
#include <QtGui/QTextDocument>

#include <stdexcept>

#include "pages/editor/code_highlighter.h"
#include "pages/editor/find_controller.h"
#include "support/bench_main.h"

namespace {

constexpr int LINES = 50000;
// Appears once in every proxy entry of the generated text.
const QString WORD = QStringLiteral("server");

// Ten-line proxy entries under "proxies:", with a comment, strings, numbers and literals.
const QString& profileText() {
    static const QString text = [] {
        QString out = QStringLiteral("mixed-port: 7890\nproxies:\n");
        for (int i = 0; out.count(u'\n') < LINES; ++i) {
            out += QStringLiteral("  # node %1\n  - name: \"Node %1\"\n    type: ss\n    server: 10.0.%2.%3\n"
                                  "    port: %4\n    cipher: aes-128-gcm\n    password: 'secret%1'\n    udp: true\n"
                                  "    plugin-opts: {mode: websocket, tls: false}\n    weight: 1.5\n")
                       .arg(i)
                       .arg(i / 250 % 250)
                       .arg(i % 250)
                       .arg(10000 + i % 50000);
        }
        return out;
    }();
    return text;
}

void loadPlain(benchmark::State& state) {
    for (auto _ : state) {
        QTextDocument doc;
        doc.setPlainText(profileText());
        benchmark::DoNotOptimize(doc.blockCount());
    }
}

void loadHighlighted(benchmark::State& state) {
    for (auto _ : state) {
        QTextDocument doc;
        CodeHighlighter highlighter(code_rules::Language::yaml, &doc);
        doc.setPlainText(profileText());
        // A highlighter given its document colours it on the next event-loop turn; here no loop
        // runs, so the whole pass is asked for at once.
        highlighter.rehighlight();
        benchmark::DoNotOptimize(doc.lastBlock().userState());
    }
}

void countPlain(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(profileText().count(WORD, Qt::CaseInsensitive));
    }
}

void countFind(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindController::findAll(profileText(), WORD, false, false).size());
    }
}

BENCHMARK(loadPlain)->Name("code_editor_load/baseline")->Unit(benchmark::kMillisecond)->Apply(slowBenchmark);
BENCHMARK(loadHighlighted)->Name("code_editor_load/highlighted")->Unit(benchmark::kMillisecond)->Apply(slowBenchmark);
BENCHMARK(countPlain)->Name("code_editor_count/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(countFind)->Name("code_editor_count/find")->Unit(benchmark::kMillisecond);

// The highlighter coloured the last line, and the count agrees with the baseline's.
void checkEditor() {
    QTextDocument doc;
    CodeHighlighter highlighter(code_rules::Language::yaml, &doc);
    doc.setPlainText(profileText());
    highlighter.rehighlight();
    if (doc.blockCount() < LINES || doc.findBlockByNumber(LINES - 2).layout()->formats().isEmpty()) {
        throw std::runtime_error("the highlighter left lines uncoloured");
    }
    if (static_cast<qsizetype>(FindController::findAll(profileText(), WORD, false, false).size()) !=
        profileText().count(WORD, Qt::CaseInsensitive)) {
        throw std::runtime_error("the find controller miscounted");
    }
}

}  // namespace

// The document lays text out with fonts: a GUI application, on the offscreen platform.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    initializeBenchmarks(argc, argv);
    checkEditor();
    return runBenchmarks();
}
