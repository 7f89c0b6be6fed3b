// A 20-field record read and written through the record codec, against a hand-written
// nlohmann reader and writer of the same record (every core reply takes this path).
#include "common/record.h"
#include "support/bench_main.h"

namespace {

// The same 20 fields are listed four times: here, in the Schema tuple, in handRead and in
// handWrite. A field added to one list and not the others makes the two sides do unequal work, and
// the comparison stops meaning anything.
struct Wide {
    QString name;
    QString type;
    QString now;
    QString icon;
    QString testUrl;
    qint64 id = 0;
    int port = 0;
    int interval = 0;
    int timeout = 0;
    int tolerance = 0;
    bool hidden = false;
    bool udp = false;
    bool lazy = false;
    bool enabled = false;
    double scale = 0;
    double ratio = 0;
    std::vector<QString> all;
    std::vector<QString> filters;
    std::optional<QString> note;
    std::optional<int> limit;
    bool operator==(const Wide&) const = default;
};

}  // namespace

// An explicit specialization has to be declared in a namespace that encloses its template, which
// the unnamed one does not, so that namespace closes above and reopens below. It must also come
// before the first use of the codec with Wide.
template <>
struct record::Schema<Wide> {
    static constexpr std::string_view name = "Wide";
    static const auto& fields() {
        // Built on the first call and shared by later ones. The tuple keeps each field's own
        // member-pointer type, which a plain array could not.
        static const auto f = std::tuple{
            field("name", &Wide::name),         field("type", &Wide::type),
            field("now", &Wide::now),           field("icon", &Wide::icon),
            field("testUrl", &Wide::testUrl),   field("id", &Wide::id),
            field("port", &Wide::port),         field("interval", &Wide::interval),
            field("timeout", &Wide::timeout),   field("tolerance", &Wide::tolerance),
            field("hidden", &Wide::hidden),     field("udp", &Wide::udp),
            field("lazy", &Wide::lazy),         field("enabled", &Wide::enabled),
            field("scale", &Wide::scale),       field("ratio", &Wide::ratio),
            field("all", &Wide::all),           field("filters", &Wide::filters),
            field("note", &Wide::note),         field("limit", &Wide::limit),
        };
        return f;
    }
};

namespace {

// A missing key and a value of another type both give an empty string. get_ref reads the stored
// text in place, so the only copy is the conversion from UTF-8.
QString text(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get_ref<const std::string&>()) : QString();
}

// Goes through double whatever T is: 7890 becomes 7890.0 and then the int 7890, and 1.25 read as
// an int would give 1. Integers beyond 2^53 can be rounded on the way, so this does not suit
// 64-bit ids.
template <typename T>
T number(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? static_cast<T>(it->get<double>()) : T{};
}

// Only a JSON true gives true; a missing key, a null or the number 1 gives false.
bool flag(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Anything but an array gives an empty list. The elements are held to more than that: get_ref
// throws on one that is not a string.
std::vector<QString> texts(const Json& j, const char* key) {
    std::vector<QString> out;
    if (const auto it = j.find(key); it != j.end() && it->is_array()) {
        out.reserve(it->size());
        for (const auto& e : *it) {
            out.push_back(QString::fromStdString(e.get_ref<const std::string&>()));
        }
    }
    return out;
}

Wide handRead(const Json& j) {
    Wide w;
    w.name = text(j, "name");
    w.type = text(j, "type");
    w.now = text(j, "now");
    w.icon = text(j, "icon");
    w.testUrl = text(j, "testUrl");
    // Read as an integer, not through number(): the sample's 9007199254740993 is 2^53 + 1, which a
    // double would turn into 9007199254740992. The default covers only a missing key; a value that
    // is not a number throws.
    w.id = j.value("id", qint64{0});
    w.port = number<int>(j, "port");
    w.interval = number<int>(j, "interval");
    w.timeout = number<int>(j, "timeout");
    w.tolerance = number<int>(j, "tolerance");
    w.hidden = flag(j, "hidden");
    w.udp = flag(j, "udp");
    w.lazy = flag(j, "lazy");
    w.enabled = flag(j, "enabled");
    w.scale = number<double>(j, "scale");
    w.ratio = number<double>(j, "ratio");
    w.all = texts(j, "all");
    w.filters = texts(j, "filters");
    // A null or missing note stays nullopt, which keeps it apart from a note that is present but
    // empty.
    if (const auto it = j.find("note"); it != j.end() && it->is_string()) {
        w.note = QString::fromStdString(it->get_ref<const std::string&>());
    }
    if (const auto it = j.find("limit"); it != j.end() && it->is_number()) {
        w.limit = it->get<int>();
    }
    return w;
}

Json handWrite(const Wide& w) {
    Json j = Json::object();
    j["name"] = w.name.toStdString();
    j["type"] = w.type.toStdString();
    j["now"] = w.now.toStdString();
    j["icon"] = w.icon.toStdString();
    j["testUrl"] = w.testUrl.toStdString();
    j["id"] = w.id;
    j["port"] = w.port;
    j["interval"] = w.interval;
    j["timeout"] = w.timeout;
    j["tolerance"] = w.tolerance;
    j["hidden"] = w.hidden;
    j["udp"] = w.udp;
    j["lazy"] = w.lazy;
    j["enabled"] = w.enabled;
    j["scale"] = w.scale;
    j["ratio"] = w.ratio;
    // Starting from an explicit array makes an empty list come out as [] and not null. The
    // finished array is moved into the object, which saves a deep copy.
    Json all = Json::array();
    for (const auto& a : w.all) {
        all.push_back(a.toStdString());
    }
    j["all"] = std::move(all);
    Json filters = Json::array();
    for (const auto& f : w.filters) {
        filters.push_back(f.toStdString());
    }
    j["filters"] = std::move(filters);
    // An empty optional is written as null and its key is kept. handRead turns that null back into
    // nullopt, so the value survives the round trip.
    j["note"] = w.note ? Json(w.note->toStdString()) : Json(nullptr);
    j["limit"] = w.limit ? Json(*w.limit) : Json(nullptr);
    return j;
}

const Json& sample() {
    static const Json j = Json::parse(R"({"name": "Auto", "type": "URLTest", "now": "HK 01", "icon": "",
        "testUrl": "https://probe.test/generate_204", "id": 9007199254740993, "port": 7890, "interval": 300,
        "timeout": 5000, "tolerance": 50, "hidden": false, "udp": true, "lazy": true, "enabled": true,
        "scale": 1.25, "ratio": 0.5, "all": ["HK 01", "HK 02", "JP 01", "SG 01", "US 01"],
        "filters": ["HK", "JP"], "note": "fast", "limit": 12})");
    return j;
}

void readHand(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(handRead(sample()));
    }
}

void readCodec(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(record::fromJson<Wide>(sample()));
    }
}

// The record is made before the loop, so only the writing is timed. writeCodec gets its record
// from handRead too, which gives both writers the same input.
void writeHand(benchmark::State& state) {
    const Wide w = handRead(sample());
    for (auto _ : state) {
        benchmark::DoNotOptimize(handWrite(w));
    }
}

void writeCodec(benchmark::State& state) {
    const Wide w = handRead(sample());
    for (auto _ : state) {
        benchmark::DoNotOptimize(record::toJson(w));
    }
}

BENCHMARK(readHand)->Name("read/baseline");
BENCHMARK(readCodec)->Name("read/codec");
BENCHMARK(writeHand)->Name("write/baseline");
BENCHMARK(writeCodec)->Name("write/codec");

}  // namespace

VEMRA_BENCH_MAIN()
