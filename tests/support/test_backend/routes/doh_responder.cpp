/*
 * Answers DNS-over-HTTPS queries in the JSON form from a table of names that tests fill directly
 * or through configure(). Each query is journaled first, then a set fault decides the reply, and
 * only without one is the table consulted. One mutex guards the table, the fault and the journal,
 * so a test can change or read them while requests are being answered.
 */
#include "support/test_backend/routes/doh_responder.h"

#include <QtCore/QUrlQuery>

#include <stdexcept>

namespace test_backend {

namespace {

// What resolvers answer for a name that does not exist.
constexpr int NXDOMAIN = 3;
constexpr int ANSWER_TTL = 300;
const Headers DNS_JSON = {{"Content-Type", "application/dns-json"}};

}  // namespace

void DohResponder::setAnswers(const QString& name, QList<Answer> answers) {
    const std::scoped_lock lock(_mutex);
    // Replaces the name's earlier answers. An empty list still counts as a known name: it gets
    // Status 0 with an empty Answer, not NXDOMAIN.
    _answers.insert(name, std::move(answers));
}

void DohResponder::setFault(Fault fault) {
    const std::scoped_lock lock(_mutex);
    _fault = fault;
}

QList<DohResponder::Query> DohResponder::queries() const {
    const std::scoped_lock lock(_mutex);
    return _queries;
}

Reply DohResponder::answer(const HttpRequest& request, const RequestContext&) {
    const QString name = QUrlQuery(QString::fromUtf8(request.query())).queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    const std::scoped_lock lock(_mutex);
    // Recorded ahead of the fault switch, so queries that get a broken reply show up in queries()
    // too.
    _queries.append({request.path(), request.query(), request.header("accept"), name});
    switch (_fault) {
    case Fault::invalidUtf8:
        // The bytes 0xff and 0xfe never occur in valid UTF-8, so only the encoding is broken here
        // while the JSON structure stays intact.
        return Reply::status(200, "{\"Status\":0,\"Answer\":[{\"type\":1,\"data\":\"\xff\xfe\"}]}", DNS_JSON);
    case Fault::notJson:
        return Reply::status(200, "no JSON here", DNS_JSON);
    case Fault::jsonList:
        return Reply::status(200, "[{\"type\":1,\"data\":\"127.0.0.1\"}]", DNS_JSON);
    case Fault::answerNotList:
        return Reply::status(200, "{\"Status\":0,\"Answer\":{\"type\":1,\"data\":\"127.0.0.1\"}}", DNS_JSON);
    case Fault::none:
        break;
    }
    // The lookup is exact, including letter case, so a name must be set up just as the client
    // sends it.
    const auto found = _answers.constFind(name);
    if (found == _answers.constEnd()) {
        return Reply::status(200, Json{{"Status", NXDOMAIN}}.dump().c_str(), DNS_JSON);
    }
    Json answers = Json::array();
    for (const Answer& a : *found) {
        answers.push_back({{"name", name.toStdString()}, {"type", a.type}, {"TTL", ANSWER_TTL}, {"data", a.data.toStdString()}});
    }
    return Reply::status(200, QByteArray::fromStdString(Json{{"Status", 0}, {"Answer", answers}}.dump()), DNS_JSON);
}

void DohResponder::configure(const Json& configuration) {
    // Held in a variable because items() refers to the object for the whole loop. Names set
    // earlier and not listed here keep their answers.
    const Json names = configuration.value("names", Json::object());
    for (const auto& [name, list] : names.items()) {
        QList<Answer> answers;
        for (const auto& entry : list) {
            // An entry without a type becomes type 1, an IPv4 address record.
            answers.append({entry.value("type", 1), QString::fromStdString(entry.value("data", std::string()))});
        }
        setAnswers(QString::fromStdString(name), std::move(answers));
    }
    static const std::pair<const char*, Fault> FAULTS[] = {{"none", Fault::none},
                                                           {"invalidUtf8", Fault::invalidUtf8},
                                                           {"notJson", Fault::notJson},
                                                           {"jsonList", Fault::jsonList},
                                                           {"answerNotList", Fault::answerNotList}};
    // Without this key the current fault stays; "none" clears it. An unknown word throws after the
    // names above have already been stored.
    if (configuration.contains("fault")) {
        const auto text = configuration["fault"].get<std::string>();
        const auto* found = std::find_if(std::begin(FAULTS), std::end(FAULTS), [&](const auto& f) { return text == f.first; });
        if (found == std::end(FAULTS)) {
            throw std::invalid_argument("test back end: unknown DoH fault " + text);
        }
        setFault(found->second);
    }
}

}  // namespace test_backend
