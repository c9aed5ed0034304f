// Saving and reading back a server catalogue of 10,000 servers: "private" with 100 gateways, and
// "shared" → "countries" with 99 countries of 100 servers each; every server offers two
// technologies with one located address each.
//
// Each measured benchmark runs our storage and, right after it in the same iteration, the same
// statements written directly against SQLiteCpp (connections held open, no storage layer) on a
// file of the same schema opened with the same settings; it reports both times and their ratio
// (counter "ratio" = ours / raw). At the end one line puts the figures side by side.
// Goals for ours: a save and a read of every bundle each within 1.0 times raw SQLiteCpp, and one
// bundle by its id under 1 ms.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <unordered_map>

#include "DB/LocalDatabase.h"
#include "DB/Schema.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "testing/TestSupport.h"

namespace {

namespace bck = BackendClientKit;
using Bundles = orbis::ServerBundlesStorage::Bundles;
using Clock = std::chrono::steady_clock;

// The figures of this run, for the closing line.
struct Summary {
    double saveRatio = -1;
    double readRatio = -1;
    double bundleByIdMs = -1;
} summary;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::shared_ptr<bck::ServerBundle> server(std::int64_t id) {
    std::vector<std::shared_ptr<bck::Technology>> technologies;
    for (const char* protocol : {"ikev2_ipsec", "openvpn_udp"}) {
        auto ip = std::make_shared<bck::TechnologyIp>(id, "198.51.100." + std::to_string(id % 250), 4,
                                                      std::make_shared<bck::Location>(48.0 + id % 10, 11.0));
        technologies.push_back(std::make_shared<bck::Technology>(protocol, "s" + std::to_string(id) + ".example.net",
                                                                 std::vector{ip}));
    }
    return std::make_shared<bck::ServerBundle>(id, "server-" + std::to_string(id), "Server " + std::to_string(id),
                                               "server", std::move(technologies), std::nullopt);
}

Bundles catalogue() {
    std::int64_t next = 1000;
    Bundles gateways;
    for (int i = 0; i < 100; ++i) gateways.push_back(server(next++));
    Bundles countries;
    for (int c = 0; c < 99; ++c) {
        Bundles servers;
        for (int i = 0; i < 100; ++i) servers.push_back(server(next++));
        countries.push_back(std::make_shared<bck::ServerBundle>(100 + c, "country-" + std::to_string(c), std::nullopt,
                                                                "country", std::nullopt, std::move(servers)));
    }
    auto countriesBundle = std::make_shared<bck::ServerBundle>(3, "countries", std::nullopt, "filtration", std::nullopt,
                                                               std::move(countries));
    return {std::make_shared<bck::ServerBundle>(1, "private", std::nullopt, "filtration", std::nullopt, gateways),
            std::make_shared<bck::ServerBundle>(2, "shared", std::nullopt, "filtration", std::nullopt,
                                                Bundles{countriesBundle})};
}

// The catalogue kept with SQLiteCpp directly, with the storage's schema and the storage's
// connection settings, both connections held open as the storage holds its own: a writer set as
// LocalDatabase::saveReplacing sets its connection (foreign-key actions off, synchronous NORMAL, a
// 32 MiB page cache, write-ahead log and its size limit) and a reader set as LocalDatabase::read
// sets its own (foreign keys on, SQLite's default cache); neither locks per call. It writes the
// plain way, one prepared INSERT run per row and one DELETE per table, and reads the same rows
// as the storage, one query per table.
class RawCatalogue {
public:
    explicit RawCatalogue(const std::filesystem::path& file)
        : db_(file.string(), kOpenFlags, kBusyTimeoutMs) {
        db_.exec("PRAGMA foreign_keys = OFF");
        db_.exec("PRAGMA synchronous = NORMAL");
        db_.exec("PRAGMA cache_size = -32768");
        db_.exec("PRAGMA journal_size_limit = 67108864");
        orbis::schema::ensure(db_);
        reader_ = open(file);
    }

    void save(const Bundles& tree) {
        SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
        db_.exec("DELETE FROM RLMLocation WHERE _technologyIp IS NOT NULL");
        db_.exec("DELETE FROM RLMTechnologyIp");
        db_.exec("DELETE FROM RLMTechnology");
        db_.exec("DELETE FROM RLMServerBundle");
        SQLite::Statement bundle(db_, "INSERT INTO RLMServerBundle(_parent, id, identifier, name, type) VALUES (?, ?, ?, ?, ?)");
        SQLite::Statement technology(db_, "INSERT INTO RLMTechnology(_bundle, identifier, hostname) VALUES (?, ?, ?)");
        SQLite::Statement ip(db_, "INSERT INTO RLMTechnologyIp(_technology, id, address, version) VALUES (?, ?, ?, ?)");
        SQLite::Statement location(db_, "INSERT INTO RLMLocation(_technologyIp, latitude, longitude) VALUES (?, ?, ?)");
        auto text = [](SQLite::Statement& s, int index, const std::optional<std::string>& value) {
            if (value) {
                s.bind(index, *value);
            } else {
                s.bind(index);
            }
        };
        auto run = [](SQLite::Statement& s) {
            s.exec();
            s.reset();
            s.clearBindings();
        };
        std::function<void(const bck::ServerBundle&, std::optional<std::int64_t>)> insert =
            [&](const bck::ServerBundle& b, std::optional<std::int64_t> parent) {
                if (parent) bundle.bind(1, *parent);
                bundle.bind(2, static_cast<std::int64_t>(b.id.value_or(0)));
                text(bundle, 3, b.identifier);
                text(bundle, 4, b.name);
                text(bundle, 5, b.type);
                run(bundle);
                const std::int64_t row = db_.getLastInsertRowid();
                for (const auto& t : b.technologies.value_or(std::vector<std::shared_ptr<bck::Technology>>{})) {
                    technology.bind(1, row);
                    text(technology, 2, t->identifier);
                    text(technology, 3, t->hostname);
                    run(technology);
                    const std::int64_t techRow = db_.getLastInsertRowid();
                    for (const auto& a : t->ips.value_or(std::vector<std::shared_ptr<bck::TechnologyIp>>{})) {
                        ip.bind(1, techRow);
                        ip.bind(2, static_cast<std::int64_t>(a->id.value_or(0)));
                        ip.bind(3, a->address.value_or(""));
                        ip.bind(4, static_cast<std::int64_t>(a->version.value_or(0)));
                        run(ip);
                        if (a->location) {
                            location.bind(1, db_.getLastInsertRowid());
                            location.bind(2, a->location->latitude.value_or(0));
                            location.bind(3, a->location->longitude.value_or(0));
                            run(location);
                        }
                    }
                }
                for (const auto& child : b.bundles.value_or(Bundles{})) insert(*child, row);
            };
        for (const auto& b : tree) insert(*b, std::nullopt);
        transaction.commit();
    }

    // The same SELECTs, each model built once.
    Bundles readAll() {
        SQLite::Transaction transaction(*reader_, SQLite::TransactionBehavior::DEFERRED);
        std::unordered_map<std::int64_t, std::vector<std::shared_ptr<bck::TechnologyIp>>> ips;
        SQLite::Statement ipQuery(*reader_,
                                  "SELECT ip._row, ip._technology, ip.id, ip.address, ip.version, "
                                  "location.latitude, location.longitude FROM RLMTechnologyIp AS ip "
                                  "LEFT JOIN RLMLocation AS location ON location._technologyIp = ip._row "
                                  "ORDER BY ip._row");
        while (ipQuery.executeStep()) {
            std::shared_ptr<bck::Location> location;
            if (!ipQuery.getColumn(5).isNull()) {
                location = std::make_shared<bck::Location>(ipQuery.getColumn(5).getDouble(),
                                                           ipQuery.getColumn(6).getDouble());
            }
            ips[ipQuery.getColumn(1).getInt64()].push_back(std::make_shared<bck::TechnologyIp>(
                ipQuery.getColumn(2).getInt64(), ipQuery.getColumn(3).getString(), ipQuery.getColumn(4).getInt64(),
                std::move(location)));
        }
        std::unordered_map<std::int64_t, std::vector<std::shared_ptr<bck::Technology>>> technologies;
        SQLite::Statement techQuery(
            *reader_, "SELECT _row, _bundle, identifier, hostname FROM RLMTechnology ORDER BY _row");
        while (techQuery.executeStep()) {
            auto column = [&](int i) {
                return techQuery.getColumn(i).isNull() ? std::nullopt
                                                       : std::optional<std::string>(techQuery.getColumn(i).getString());
            };
            technologies[techQuery.getColumn(1).getInt64()].push_back(std::make_shared<bck::Technology>(
                column(2), column(3), std::move(ips[techQuery.getColumn(0).getInt64()])));
        }
        Bundles models;
        std::vector<std::int64_t> parents;
        std::unordered_map<std::int64_t, std::size_t> indexByRow;
        SQLite::Statement bundleQuery(*reader_,
                                      "SELECT _row, _parent, id, identifier, name, type FROM RLMServerBundle ORDER BY _row");
        while (bundleQuery.executeStep()) {
            auto column = [&](int i) {
                return bundleQuery.getColumn(i).isNull() ? std::nullopt
                                                         : std::optional<std::string>(bundleQuery.getColumn(i).getString());
            };
            const std::int64_t row = bundleQuery.getColumn(0).getInt64();
            std::optional<std::vector<std::shared_ptr<bck::Technology>>> own;
            if (auto it = technologies.find(row); it != technologies.end()) own = std::move(it->second);
            indexByRow[row] = models.size();
            parents.push_back(bundleQuery.getColumn(1).isNull() ? -1 : bundleQuery.getColumn(1).getInt64());
            models.push_back(std::make_shared<bck::ServerBundle>(bundleQuery.getColumn(2).getInt64(), column(3),
                                                                 column(4), column(5), std::move(own), std::nullopt));
        }
        for (std::size_t i = 0; i < models.size(); ++i) {
            auto it = indexByRow.find(parents[i]);
            if (it == indexByRow.end()) continue;
            auto& siblings = models[it->second]->bundles;
            if (!siblings) siblings.emplace();
            siblings->push_back(models[i]);
        }
        return models;
    }

private:
    static constexpr int kBusyTimeoutMs = 10000;
    static inline const int kOpenFlags = SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX;

    static std::unique_ptr<SQLite::Database> open(const std::filesystem::path& file) {
        auto db = std::make_unique<SQLite::Database>(file.string(), kOpenFlags, kBusyTimeoutMs);
        db->exec("PRAGMA foreign_keys = ON");
        db->exec("PRAGMA synchronous = NORMAL");
        db->exec("PRAGMA journal_size_limit = 67108864");
        return db;
    }

    SQLite::Database db_;
    std::unique_ptr<SQLite::Database> reader_;
};

struct Fixture {
    platform::testing::TemporaryHome home;
    orbis::LocalDatabase database;
    orbis::ServerBundlesStorage storage{database};
    RawCatalogue raw{home.path() / "raw.sqlite"};
    Bundles tree = catalogue();

    void save() {
        // As the catalogue refresh writes it.
        if (!database.saveReplacing([&](orbis::DatabaseConnection* c) { orbis::ServerBundlesStorage::save(tree, c); })) {
            throw std::runtime_error("save failed");
        }
    }
};

// Runs `ours` and `raw` one after the other in every iteration; the iteration's time is ours.
template <typename Ours, typename Raw>
double versus(benchmark::State& state, Ours&& ours, Raw&& raw) {
    double oursTotal = 0;
    double rawTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        ours();
        const double oursMs = milliseconds(Clock::now() - start);
        start = Clock::now();
        raw();
        rawTotal += milliseconds(Clock::now() - start);
        oursTotal += oursMs;
        state.SetIterationTime(oursMs / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursTotal / n;
    state.counters["raw_ms"] = rawTotal / n;
    state.counters["ratio"] = oursTotal / rawTotal;
    return oursTotal / rawTotal;
}

void BM_SaveCatalogueVersusRawSQLiteCpp(benchmark::State& state) {
    Fixture f;
    f.save();
    f.raw.save(f.tree);  // both replace a full catalogue, as a refresh does
    summary.saveRatio = versus(state, [&] { f.save(); }, [&] { f.raw.save(f.tree); });
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SaveCatalogueVersusRawSQLiteCpp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_ReadEveryBundleVersusRawSQLiteCpp(benchmark::State& state) {
    Fixture f;
    f.save();
    f.raw.save(f.tree);
    summary.readRatio =
        versus(state, [&] { benchmark::DoNotOptimize(f.storage.bundles(std::nullopt, std::nullopt)); },
               [&] { benchmark::DoNotOptimize(f.raw.readAll()); });
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ReadEveryBundleVersusRawSQLiteCpp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void BM_SharedCountryBundles(benchmark::State& state) {
    Fixture f;
    f.save();
    for (auto _ : state) benchmark::DoNotOptimize(f.storage.sharedCountryBundles());
}
BENCHMARK(BM_SharedCountryBundles)->Unit(benchmark::kMillisecond);

void BM_BundleById(benchmark::State& state) {
    Fixture f;
    f.save();
    // A server three levels down, near the end of the stored order.
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto found = f.storage.bundle(10999);
        total += milliseconds(Clock::now() - start);
        if (!found || found->id != 10999) throw std::runtime_error("bundle 10999 not found");
        benchmark::DoNotOptimize(found);
    }
    summary.bundleByIdMs = total / static_cast<double>(state.iterations());
    state.counters["ms"] = summary.bundleByIdMs;
}
BENCHMARK(BM_BundleById)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Figures not measured in this run (filtered out) print as -1.
    std::printf("10,000 servers against raw SQLiteCpp, same schema and settings: save %.2f x raw (goal <= 1.0), "
                "read %.2f x raw (goal <= 1.0), one bundle by id %.3f ms (goal < 1 ms)\n",
                summary.saveRatio, summary.readRatio, summary.bundleByIdMs);
    return 0;
}
