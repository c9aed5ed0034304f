// A keystroke in the country list's search field searches the whole list (about 245 countries,
// names in en-US) anew. Measured for the queries "u", "un", "+44" and two long ones, first the
// search alone, then the whole keystroke in the open picker: the search, the table reset and laid
// out, and the picker drawn (offscreen).
// Goal: well under a 16 ms frame per keystroke on a 2-core machine.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "Common/Views/Picker/CountrySearch.h"
#include "Common/Views/Picker/PhoneNumberCountry.h"
#include "Common/Views/Picker/Views/ListPicker.h"
#include "Common/Views/Picker/Views/ListPickerView.h"

namespace {

const char* const kQueries[] = {"u", "un", "+44", "st. vincent & grenadines 1", nullptr};

QString query(const benchmark::State& state) {
    const auto index = static_cast<std::size_t>(state.range(0));
    if (kQueries[index]) return QString::fromLatin1(kQueries[index]);
    return QString(1000, u'a');  // a pasted 1,000-character query
}

const orbis::SearchableList& countries() {
    static const orbis::SearchableList list = [] {
        const auto loaded = orbis::loadPhoneNumberCountries("en-US");
        return orbis::SearchableList(loaded.begin(), loaded.end());
    }();
    return list;
}

void BM_SearchFullList(benchmark::State& state) {
    const orbis::CountrySearch search({"+"});
    const QString q = query(state);
    const auto& items = countries();
    if (items.empty()) {
        state.SkipWithError("no countries loaded");
        return;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        const auto result = search.search(items, q);
        found = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["items"] = static_cast<double>(items.size());
    state.counters["found"] = static_cast<double>(found);
    state.SetLabel(q.left(40).toStdString());
}
BENCHMARK(BM_SearchFullList)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeInOpenPicker(benchmark::State& state) {
    const orbis::CountrySearch search({"+"});
    orbis::ListPicker picker(search, QRect(0, 0, 300, 1));
    const auto loaded = orbis::loadPhoneNumberCountries("en-US");
    picker.pickerView()->configure(orbis::ListPickerItems(loaded.begin(), loaded.end()), nullptr);
    QImage canvas(300, 200, QImage::Format_ARGB32_Premultiplied);
    const QString q = query(state);
    for (auto _ : state) {
        picker.pickerView()->model().setSearchTerm(q);
        QPainter painter(&canvas);
        picker.render(&painter);
        painter.end();
        state.PauseTiming();
        picker.pickerView()->model().setSearchTerm(QString());
        state.ResumeTiming();
    }
    state.SetLabel(q.left(40).toStdString());
}
BENCHMARK(BM_KeystrokeInOpenPicker)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
