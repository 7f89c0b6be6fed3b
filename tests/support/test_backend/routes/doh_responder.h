#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <mutex>

#include "support/test_backend/route.h"

namespace test_backend {

// A DNS-over-HTTPS resolver in the JSON form public resolvers offer, on "/dns-query" and
// "/resolve": {"Status":0,"Answer":[{"name":…,"type":1,"TTL":300,"data":"1.2.3.4"}]} from a map
// of name to answers; a name it does not know answers {"Status":3}. A scripted fault replaces
// every answer. Every query is recorded.
class DohResponder : public Route {
public:
    struct Answer {
        int type = 1;  // 1: A, 5: CNAME
        QString data;
    };
    enum class Fault {
        none,
        invalidUtf8,    // a body that is not UTF-8
        notJson,        // a text that is no JSON
        jsonList,       // a JSON list instead of an object
        answerNotList,  // an object whose "Answer" is no list
    };
    struct Query {
        QByteArray path;
        QByteArray query;   // the query string as sent
        QByteArray accept;  // the "accept" header
        QString name;       // the "name" parameter
    };

    void setAnswers(const QString& name, QList<Answer> answers);
    void setFault(Fault fault);
    QList<Query> queries() const;

    QString name() const override { return QStringLiteral("doh"); }
    QList<QByteArray> paths() const override { return {"/dns-query", "/resolve"}; }
    Reply answer(const HttpRequest& request, const RequestContext& context) override;
    // {"names": {"host": [{"type": 1, "data": "1.2.3.4"}]}, "fault": "notJson"}
    void configure(const Json& configuration) override;

private:
    mutable std::mutex _mutex;
    QMap<QString, QList<Answer>> _answers;
    Fault _fault = Fault::none;
    QList<Query> _queries;
};

}  // namespace test_backend
