/*
 * Table-driven checks of a list that refers to observers without owning them. Each case fills a
 * fresh list through its run function, while a separate vector owns the objects that must stay
 * alive. The shared loop then walks the list and compares the names seen and the remaining count.
 * Entries of a foreign type are skipped by the walk but still counted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IkeTunnelKit/PointerArray.h"

namespace IkeTunnelKit {
namespace {

struct Observer {
    virtual ~Observer() = default;
    explicit Observer(std::string n) : name(std::move(n)) {}
    std::string name;
};
struct Stranger {  // not an Observer
    virtual ~Stranger() = default;
};
struct StrangerObserver : Stranger {};  // polymorphic, but still no Observer

std::vector<std::string> names(PointerArray<Observer>& list) {
    std::vector<std::string> out;
    for (const auto& o : list.makeIterator()) out.push_back(o->name);
    return out;
}

TEST(PointerArray, Cases) {
    struct Case {
        const char* name;
        std::function<void(PointerArray<Observer>&, std::vector<std::shared_ptr<void>>& keep)> run;
        std::vector<std::string> expected;
        // Entries left after the walk, not names seen: the case with two strangers and one
        // observer expects 3 here but only one name.
        std::size_t countAfter;
    };
    // Parks an owner in keep, since the list's own reference would not hold the object. A
    // shared_ptr<void> still destroys the object as its real type, so strangers can share the
    // vector.
    auto make = [](std::vector<std::shared_ptr<void>>& keep, const char* n) {
        auto o = std::make_shared<Observer>(n);
        keep.push_back(o);
        return o;
    };
    const std::vector<Case> cases = {
        {"empty list", [](auto&, auto&) {}, {}, 0},
        {"insertion order", [&](auto& l, auto& k) { l.add(make(k, "a")); l.add(make(k, "b")); }, {"a", "b"}, 2},
        {"freed observer drops out",
         [&](auto& l, auto& k) {
             l.add(make(k, "a"));
             // The temporary is the sole owner and dies at the end of this statement. The count
             // just below is still 2, as the dead entry goes only when the list is walked.
             l.add(std::make_shared<Observer>("gone"));
             EXPECT_EQ(l.count(), 2u);
         },
         {"a"}, 1},
        {"added twice seen twice, removed once",
         [&](auto& l, auto& k) {
             auto a = make(k, "a");
             l.add(a);
             l.add(make(k, "b"));
             l.add(a);
             EXPECT_EQ((std::vector<std::string>{"a", "b", "a"}), names(l));
             // Takes out the first match only: a, b, a becomes b, a.
             l.remove(a.get());
         },
         {"b", "a"}, 2},
        {"removing a stranger changes nothing",
         [&](auto& l, auto& k) {
             l.add(make(k, "a"));
             // Never added, so its address matches no entry and the list must stay as it is.
             Observer never("never");
             l.remove(&never);
         },
         {"a"}, 1},
        {"other types are skipped and never removed",
         [&](auto& l, auto& k) {
             auto s = std::make_shared<Stranger>();
             auto so = std::make_shared<StrangerObserver>();
             k.push_back(s);
             k.push_back(so);
             l.add(s);
             l.add(make(k, "a"));
             l.add(so);
             // The cast passes the stranger's own address as if it were an observer. Even with an
             // equal address the entry must stay, hence the count of 3.
             l.remove(reinterpret_cast<const Observer*>(s.get()));
         },
         {"a"}, 3},
        {"added during a walk seen next time",
         [&](auto& l, auto& k) {
             l.add(make(k, "a"));
             // Taken before b is added, so this walk yields only a and then null, and stays at
             // null when asked again. The walk in the shared loop sees both.
             auto it = l.makeIterator();
             l.add(make(k, "b"));
             std::vector<std::string> walked;
             while (auto o = it.next()) walked.push_back(o->name);
             EXPECT_EQ(walked, std::vector<std::string>{"a"});
             EXPECT_EQ(it.next(), nullptr);
         },
         {"a", "b"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointerArray<Observer> list;
        // Lives outside run so that the owners survive until the checks below; otherwise every
        // observer would be gone before the walk.
        std::vector<std::shared_ptr<void>> keep;
        c.run(list, keep);
        // The walk has to come before the count, because it is what clears out freed entries: in
        // the freed-observer case the count falls from 2 to 1 here.
        EXPECT_EQ(names(list), c.expected);
        EXPECT_EQ(list.count(), c.countAfter);
    }
}

}  // namespace
}  // namespace IkeTunnelKit
