// Value tree figures for a tree of 10,000 keyed entries with nested lists: build, deep copy,
// equality, toJson and fromJson, against QJsonDocument parsing and printing the same JSON; then
// fromJson against QJsonDocument on a document of the kind that used to go through Qt (a repeated
// key, non-ASCII keys out of order, empty lists). Prints the best of several runs of each step,
// in milliseconds, and the ratios.
#include "support/aarray.h"
#include "support/aarrayjson.h"
#include "tests/testkit/sametree.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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
        if (i % 100 == 0) {
            // A key and a string that are just a byte-order mark, and negative zero.
            entry["\xef\xbb\xbf"] = "\xef\xbb\xbf";
            entry["zero"] = -0.0;
        }
    }
    return tree;
}

// Entries in falling key order with non-ASCII keys out of order, empty lists, a key and a string
// that are just a byte-order mark, negative zero, and the first key repeated at the end.
QByteArray fallbackDocument()
{
    QByteArray json("{\n");
    for (int i = kEntries - 1; i >= 0; --i) {
        char entry[320];
        std::snprintf(
            entry, sizeof entry,
            "    \"entry%05d\": {\"z\xc3\xa4hler\": %d, \"gr\xc3\xb6\xc3\x9f"
            "e\": %.17g, \"\xc3\xb1"
            "ame\": \"Ger\xc3\xa4t %d\", \"\xc3\xa9tat\": [], \"\xc3\xa4mter\": [], \"\\ufeff\": "
            "\"\xef\xbb\xbf\", \"null\": -0.0, \"tags\": [\"scene\", \"gr\xc3\xbc\xc3\x9f\", []]},\n",
            i, i, i / 7.0, i);
        json += entry;
    }
    json += "    \"entry09999\": {\"repeated\": true}\n}\n";
    return json;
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

// The steps take turns, run after run, so that a slow phase of the machine hits them alike.
struct Turns
{
    std::vector<double> best;       // the best time of each step
    std::vector<double> firstRatio; // each run's time of the first step over the second's
    double medianRatio() const
    {
        std::vector<double> sorted = firstRatio;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

Turns inTurns(const std::vector<std::function<void()>>& steps)
{
    Turns turns;
    turns.best.assign(steps.size(), 1e300);
    for (int run = 0; run < kRuns; ++run) {
        std::vector<double> took(steps.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            steps[i]();
            const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
            took[i] = ms.count();
            turns.best[i] = std::min(turns.best[i], took[i]);
        }
        if (steps.size() >= 2)
            turns.firstRatio.push_back(took[0] / took[1]);
    }
    return turns;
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
    QJsonDocument document;
    QByteArray printed;
    const double toJsonMs = bestOf([&] { json = toJson(tree); });
    const QByteArray utf8 = json.toUtf8();
    AArray parsed;
    const std::vector<double> readers =
        inTurns({[&] { parsed = fromJson(json); }, [&] { document = QJsonDocument::fromJson(utf8); }}).best;
    const double fromJsonMs = readers[0];
    const double qtParse = readers[1];
    const double qtPrint = bestOf([&] { printed = document.toJson(QJsonDocument::Indented); });

    QString viaQtText;
    const double viaQtTo = bestOf([&] { viaQtText = toJsonThroughQt(tree); });
    AArray viaQtTree;
    const double viaQtFrom = bestOf([&] { viaQtTree = fromJsonThroughQt(utf8); });

    const double ours = toJsonMs + fromJsonMs;
    const double qt = qtParse + qtPrint;
    std::printf("tree of %d keyed entries, %lld bytes of JSON, best of %d runs\n", kEntries,
                static_cast<long long>(utf8.size()), kRuns);
    std::printf("  build          %8.2f ms\n", build);
    std::printf("  deep copy      %8.2f ms\n", deepCopy);
    std::printf("  equality       %8.2f ms (%s)\n", equality, equal ? "equal" : "NOT EQUAL");
    std::printf("  toJson         %8.2f ms\n", toJsonMs);
    std::printf("  fromJson       %8.2f ms\n", fromJsonMs);
    std::printf("  QJsonDocument  %8.2f ms parse + %.2f ms print = %.2f ms\n", qtParse, qtPrint, qt);
    std::printf("  round trip     %8.2f ms, %.2fx QJsonDocument (target at most 1.50x)\n", ours, ours / qt);
    std::printf("  through QJsonObject/QJsonArray: toJson %.2f ms + fromJson %.2f ms = %.2fx QJsonDocument\n",
                viaQtTo, viaQtFrom, (viaQtTo + viaQtFrom) / qt);
    // Qt reads the byte-order mark key as the empty key but keeps it where the mark sorts, so its
    // printed text is not ours; what it reads from either text is.
    const bool same = viaQtText == json && TestKit::sameTree(viaQtTree, parsed) &&
                      TestKit::sameTree(parsed, fromJson(QString::fromUtf8(printed)));
    std::printf("  same text as QJsonDocument: %s\n", same ? "yes" : "NO");

    const QByteArray awkward = fallbackDocument();
    const QString awkwardText = QString::fromUtf8(awkward);
    AArray awkwardTree;
    AArray awkwardViaQt;
    QJsonDocument awkwardDocument;
    const Turns awkwardTurns = inTurns({[&] { awkwardTree = fromJson(awkwardText); },
                                        [&] { awkwardDocument = QJsonDocument::fromJson(awkward); },
                                        [&] { awkwardViaQt = fromJsonThroughQt(awkward); }});
    const std::vector<double>& awkwardReaders = awkwardTurns.best;
    const bool awkwardSame =
        TestKit::sameTree(awkwardTree, awkwardViaQt) && awkwardTree.keyCount() == kEntries;
    std::printf("document with a repeated key, non-ASCII keys out of order and empty lists, %lld bytes\n",
                static_cast<long long>(awkward.size()));
    std::printf("  fromJson       %8.2f ms\n", awkwardReaders[0]);
    std::printf("  QJsonDocument  %8.2f ms parse, %.2f ms into a tree\n", awkwardReaders[1],
                awkwardReaders[2]);
    std::printf(
        "  fromJson       %8.2fx QJsonDocument parse (target at most 1.50x); run by run, median %.2fx\n",
        awkwardReaders[0] / awkwardReaders[1], awkwardTurns.medianRatio());
    std::printf("  same tree as through QJsonDocument: %s\n", awkwardSame ? "yes" : "NO");
    return equal && same && awkwardSame ? 0 : 1;
}
