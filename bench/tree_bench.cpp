// Value tree figures for a tree of 10,000 keyed entries with nested lists: build, deep copy,
// equality, toJson and fromJson, against QJsonDocument parsing and printing the same JSON.
// Prints the best of several runs of each step, in milliseconds, and the round-trip ratio.
#include "support/aarray.h"
#include "support/aarrayjson.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr int kEntries = 10000;
constexpr int kRuns = 7;

AArray buildTree()
{
    AArray tree;
    for (int i = 0; i < kEntries; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "entry%05d", i);
        AArray::Value& entry = tree[key];
        entry["name"] = std::string("Device ") + key;
        entry["id"] = i;
        entry["ratio"] = i / 7.0;
        entry["enabled"] = (i % 2) == 0;
        AArray::Value& tags = entry["tags"];
        tags[0] = "scene";
        tags[1] = "level";
        tags[2] = i % 3 == 0 ? "gr\xc3\xbc\xc3\x9f" : "plain";
        AArray::Value& values = entry["values"];
        for (int j = 0; j < 4; ++j)
            values[j] = i * 4 + j;
        values[4][0] = 0.5;
        values[4][1] = "nested";
    }
    return tree;
}

double bestOf(const std::function<void()>& step)
{
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        step();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main()
{
    AArray tree;
    const double build = bestOf([&] { tree = buildTree(); });
    AArray copy;
    const double deepCopy = bestOf([&] { copy = AArray(tree); });
    bool equal = false;
    const double equality = bestOf([&] { equal = copy == tree; });

    QString json;
    const double toJsonMs = bestOf([&] { json = toJson(tree); });
    AArray parsed;
    const double fromJsonMs = bestOf([&] { parsed = fromJson(json); });

    QJsonDocument document;
    QByteArray printed;
    const double qtParse = bestOf([&] { document = QJsonDocument::fromJson(json.toUtf8()); });
    const double qtPrint = bestOf([&] { printed = document.toJson(QJsonDocument::Indented); });

    QString viaQtText;
    const double viaQtTo = bestOf([&] { viaQtText = toJsonThroughQt(tree); });
    AArray viaQtTree;
    const double viaQtFrom = bestOf([&] { viaQtTree = fromJsonThroughQt(json.toUtf8()); });

    const double ours = toJsonMs + fromJsonMs;
    const double qt = qtParse + qtPrint;
    std::printf("tree of %d keyed entries, %lld bytes of JSON, best of %d runs\n", kEntries,
                static_cast<long long>(json.toUtf8().size()), kRuns);
    std::printf("  build          %8.2f ms\n", build);
    std::printf("  deep copy      %8.2f ms\n", deepCopy);
    std::printf("  equality       %8.2f ms (%s)\n", equality, equal ? "equal" : "NOT EQUAL");
    std::printf("  toJson         %8.2f ms\n", toJsonMs);
    std::printf("  fromJson       %8.2f ms\n", fromJsonMs);
    std::printf("  QJsonDocument  %8.2f ms parse + %.2f ms print = %.2f ms\n", qtParse, qtPrint, qt);
    std::printf("  round trip     %8.2f ms, %.2fx QJsonDocument (target at most 1.50x)\n", ours, ours / qt);
    std::printf("  through QJsonObject/QJsonArray: toJson %.2f ms + fromJson %.2f ms = %.2fx QJsonDocument\n",
                viaQtTo, viaQtFrom, (viaQtTo + viaQtFrom) / qt);
    const bool same = viaQtText == json && viaQtTree == parsed && printed == json.toUtf8() &&
                      fromJson(json) == fromJson(QString::fromUtf8(printed));
    std::printf("  same text as QJsonDocument: %s\n", same ? "yes" : "NO");
    return equal && same ? 0 : 1;
}
