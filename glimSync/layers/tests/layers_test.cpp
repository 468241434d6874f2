/*
 * Checks colour conversion, the layer store and the merger that reads from it. Colours enter
 * through AddColors or ClearLayerAndAddColors; the merger shares the same store, and GetColors
 * writes blended colours into a map the caller owns. Priorities list layer ids from top to bottom.
 * The last tests cover readers while the store changes: a snapshot has to keep its contents, and a
 * merge running beside a writer has to see whole layers.
 */
#include "glimSync/layers/layers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace glimSync::layers {

// gtest finds this through argument-dependent lookup, so it stands in the enclosing namespace and
// not in layers_test, where it would not be considered for LayerColor.
void PrintTo(const LayerColor& c, std::ostream* os) { *os << "(" << c.R << ", " << c.G << ", " << c.B << ", " << c.A << ")"; }

namespace layers_test {

const Color kRed{255, 0, 0};
const Color kWhite{255, 255, 255};
const Color kBlue{0, 0, 255};

// An 8-bit channel widens by a factor of 257: 255 becomes 65535 and 128 becomes 32896. Straight
// alpha also scales the colour, so red 255 at alpha 128 gives 65535 × 32896 / 65535 = 32896, and
// alpha 0 wipes the colour out.
TEST(LayerColor, KindsConvertToPremultiplied16Bit) {
  EXPECT_EQ(LayerColor::Opaque(Color{255, 128, 0}), (LayerColor{65535, 32896, 0, 65535}));
  EXPECT_EQ(LayerColor::StraightAlpha(kRed, 128), (LayerColor{32896, 0, 0, 32896}));
  EXPECT_EQ(LayerColor::StraightAlpha(Color{200, 1, 255}, 255), LayerColor::Opaque(Color{200, 1, 255}));
  EXPECT_EQ(LayerColor::StraightAlpha(Color{200, 1, 255}, 0), (LayerColor{0, 0, 0, 0}));
  EXPECT_EQ(LayerColor::Gray16(0), (LayerColor{0, 0, 0, 65535}));
  // The arguments run blue, green, red, alpha, but the fields run R, G, B, A. Channels are widened
  // without being scaled by alpha: red 3 becomes 771, where scaling by 4/255 would leave about 12.
  EXPECT_EQ(LayerColor::BGRA(1, 2, 3, 4), (LayerColor{771, 514, 257, 1028}));
}

struct MergeCase {
  const char* name;
  std::vector<ZoneColor> layer0, layer1;
  bool reversed;  // priorities [0, 1] instead of [1, 0]
  LayerColor want;
};

TEST(LayerMerging, Table) {
  const std::string z = "281474976710656";
  // The wanted values fit a blend of squares, sqrt(top² + (1 − alpha) × bottom²), with full alpha
  // in the result. For half red over white, alpha is 32896/65535 = 0.502: red is sqrt(0.252 +
  // 0.498) = 0.866, or 56755, and green is sqrt(0.498) = 0.7057, or 46249. A plain linear blend
  // would give 65535 and 32639 and fail here.
  const std::vector<MergeCase> cases = {
      {"an opaque top replaces", {{z, LayerColor::Opaque(kWhite)}}, {{z, LayerColor::Opaque(kRed)}}, false,
       LayerColor::Opaque(kRed)},
      {"translucent red over white", {{z, LayerColor::Opaque(kWhite)}}, {{z, LayerColor::StraightAlpha(kRed, 128)}}, false,
       LayerColor{56755, 46249, 46249, 65535}},
      {"translucent red over nothing is over black", {}, {{z, LayerColor::StraightAlpha(kRed, 128)}}, false,
       LayerColor{32896, 0, 0, 65535}},
      {"alpha 0 over blue leaves blue", {{z, LayerColor::Opaque(kBlue)}}, {{z, LayerColor::StraightAlpha(kRed, 0)}}, false,
       LayerColor{0, 0, 65535, 65535}},
      {"a translucent bottom alone is darkened by black", {{z, LayerColor::StraightAlpha(kWhite, 128)}}, {}, false,
       LayerColor{32896, 32896, 32896, 65535}},
      {"priorities reversed: layer 0 on top", {{z, LayerColor::Opaque(kWhite)}}, {{z, LayerColor::Opaque(kRed)}}, true,
       LayerColor::Opaque(kWhite)},
      {"priorities reversed: translucent 0 over opaque 1", {{z, LayerColor::StraightAlpha(kRed, 128)}},
       {{z, LayerColor::Opaque(kWhite)}}, true, LayerColor{56755, 46249, 46249, 65535}},
      // A top that is not premultiplied would reach 1.41 × 65535 unclamped.
      {"out-of-range top clamps", {{z, LayerColor::Opaque(kWhite)}}, {{z, LayerColor::Merged(65535, 0, 0, 1)}}, false,
       LayerColor{65535, 65534, 65534, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = NewLayers();
    l->AddColors(0, c.layer0);
    l->AddColors(1, c.layer1);
    auto merging = NewLayerMerging(l);
    // The first id is the top layer, so {1, 0} puts layer 1 over layer 0.
    merging->SetPriorities(c.reversed ? std::vector<LayerID>{0, 1} : std::vector<LayerID>{1, 0});
    ZoneColorMap out;
    std::vector<std::string> zones{z};
    merging->GetColors(out, zones);
    // This has to come before out[z], which would insert a default entry and hide a zone that was
    // never written.
    ASSERT_EQ(out.count(z), 1u);
    EXPECT_EQ(out[z], c.want);
  }
}

TEST(LayerMerging, ZonesWithoutColourKeepTheOutputEntry) {
  auto l = NewLayers();
  l->AddColors(0, {{"a", LayerColor::Opaque(kRed)}});
  auto merging = NewLayerMerging(l);
  // Layer 1 is named here but never filled, so the merge has to get past it to reach layer 0.
  merging->SetPriorities({1, 0});
  ZoneColorMap out;
  out["b"] = LayerColor::Opaque(kBlue);
  std::vector<std::string> zones{"a", "b", "c"};
  merging->GetColors(out, zones);
  // The size is checked before the lookups below, because operator[] on a missing zone would add
  // it.
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out["a"], LayerColor::Opaque(kRed));
  EXPECT_EQ(out["b"], LayerColor::Opaque(kBlue));
  EXPECT_FALSE(out.contains("c"));
}

TEST(LayerMerging, EmptyAndMissingLayersAreSkippedWithoutChangingTheOrder) {
  const std::string z = "281474976710656";
  auto l = NewLayers();
  auto merging = NewLayerMerging(l);
  // 7 never exists; 3 is filled, then emptied, then filled again between calls.
  merging->SetPriorities({7, 3, 2, 1, 0});
  l->AddColors(0, {{z, LayerColor::Opaque(kWhite)}});
  l->AddColors(2, {{z, LayerColor::StraightAlpha(kRed, 128)}});
  l->AddColors(3, {{z, LayerColor::Opaque(kBlue)}});
  std::vector<std::string> zones{z};
  // A fresh map for each call keeps an earlier result from passing for a new one, since GetColors
  // leaves zones without colour untouched; at() throws if the zone was not written.
  auto merged = [&] {
    ZoneColorMap out;
    merging->GetColors(out, zones);
    return out.at(z);
  };
  EXPECT_EQ(merged(), LayerColor::Opaque(kBlue));
  // With 3 emptied, the merge falls through to 2 over 0. The priorities are not set again, so they
  // must outlive changes to the layers.
  l->ClearLayer(3);
  EXPECT_EQ(merged(), (LayerColor{56755, 46249, 46249, 65535}));  // translucent red over white
  l->ClearLayerAndAddColors(3, {{z, LayerColor::StraightAlpha(kBlue, 0)}});
  EXPECT_EQ(merged(), (LayerColor{56755, 46249, 46249, 65535}));  // alpha 0 on top changes nothing
  l->AddColors(3, {{z, LayerColor::Opaque(kBlue)}});
  EXPECT_EQ(merged(), LayerColor::Opaque(kBlue));
}

TEST(Layers, WritesClearsAndCopies) {
  auto l = NewLayers();
  l->AddColors(0, {{"a", LayerColor::Opaque(kRed)}, {"a", LayerColor::Opaque(kBlue)}, {"b", LayerColor::Opaque(kWhite)}});
  EXPECT_EQ(l->GetLayer(0).at("a"), LayerColor::Opaque(kBlue));  // a later pair wins

  // Layer 0 is among the ten, so it holds "a", "b" and "gone" until ClearZone, which must take out
  // the one zone and leave the other two.
  for (LayerID id = 0; id < 10; ++id) l->AddColors(id, {{"gone", LayerColor::Opaque(kRed)}});
  l->ClearZone("gone");
  for (LayerID id = 0; id < 10; ++id) EXPECT_FALSE(l->GetLayer(id).contains("gone")) << id;
  EXPECT_EQ(l->GetLayer(0).size(), 2u);

  // Unknown layers read empty; adding to one creates it, like clearing does.
  EXPECT_TRUE(l->GetLayer(42).empty());
  l->AddColors(42, {{"a", LayerColor::Opaque(kRed)}});
  EXPECT_EQ(l->GetLayer(42).size(), 1u);
  l->ClearLayer(43);
  std::vector<LayerID> ids{0, 43, 44};
  auto all = l->GetLayers(ids);
  // Both the cleared layer 43 and the untouched 44 must have an entry. Counting first matters, as
  // all[44] would otherwise create the entry it is looking for.
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].size(), 2u);
  EXPECT_TRUE(all[43].empty());
  EXPECT_TRUE(all[44].empty());

  // Returned maps are copies.
  auto copy = l->GetLayer(0);
  copy["a"] = LayerColor::Opaque(kWhite);
  copy.erase("b");
  all[0].clear();
  EXPECT_EQ(l->GetLayer(0).at("a"), LayerColor::Opaque(kBlue));
  EXPECT_EQ(l->GetLayer(0).size(), 2u);

  l->ClearLayerAndAddColors(0, {{"c", LayerColor::Opaque(kRed)}});
  auto now = l->GetLayer(0);
  EXPECT_EQ(now.size(), 1u);
  EXPECT_TRUE(now.contains("c"));
  l->ClearLayer(0);
  EXPECT_TRUE(l->GetLayer(0).empty());
}

TEST(Layers, ASnapshotKeepsItsGenerationWhileWritersMoveOn) {
  auto l = NewLayers();
  l->AddColors(0, {{"a", LayerColor::Opaque(kRed)}});
  layers::Snapshot snap;
  std::vector<LayerID> ids{0};
  l->TakeSnapshot(ids, snap);
  // The three writes add and overwrite, remove a zone, and replace the layer; none may reach the
  // map the snapshot already holds.
  l->AddColors(0, {{"a", LayerColor::Opaque(kBlue)}, {"b", LayerColor::Opaque(kBlue)}});
  l->ClearZone("a");
  l->ClearLayerAndAddColors(0, {{"z", LayerColor::Opaque(kWhite)}});
  ASSERT_NE(snap.Layer(0), nullptr);
  EXPECT_EQ(snap.Layer(0)->size(), 1u);
  EXPECT_EQ(snap.Layer(0)->at("a"), LayerColor::Opaque(kRed));
  auto cur = l->GetLayer(0);
  EXPECT_EQ(cur.size(), 1u);
  EXPECT_TRUE(cur.contains("z"));
}

// A writer alternates two whole generations of both merged layers; every merge must see one
// generation in each layer, never a mixture of zones from two.
TEST(Layers, MergesNeverTear) {
  auto l = NewLayers();
  auto merging = NewLayerMerging(l);
  merging->SetPriorities({1, 0});
  constexpr int kZones = 64;
  std::vector<std::string> zones;
  for (int i = 0; i < kZones; ++i) zones.push_back("zone" + std::to_string(i));
  auto generation = [&](uint8_t g) {
    std::vector<ZoneColor> v;
    // All zones of a generation share one grey, so R alone tells generations apart: 257 for the
    // first, 514 for the second.
    for (const auto& z : zones) v.push_back({z, LayerColor::Opaque(Color{g, g, g})});
    return v;
  };
  const auto gen1 = generation(1), gen2 = generation(2);
  // Layer 0 is filled before the readers start; an early merge would otherwise find no zones and
  // count as torn.
  l->ClearLayerAndAddColors(0, gen1);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, merges{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      ZoneColorMap out;
      while (!stop.load()) {
        // Without this, zones missing from a merge would keep the colour of the previous round and
        // could hide or fake a tear.
        out.clear();
        merging->GetColors(out, zones);
        auto first = out.find(zones[0]);
        for (const auto& z : zones) {
          auto it = out.find(z);
          // A missing zone counts as torn too. The end() tests come first so that neither iterator
          // is dereferenced when its zone is absent.
          if (first == out.end() || it == out.end() || it->second.R != first->second.R) ++torn;
        }
        ++merges;
      }
    });
  }
  // Runs at least 3000 rounds, and longer until the readers have finished 100 merges, so a slow
  // start of the threads cannot end the test without overlap.
  for (int i = 0; i < 3000 || merges.load() < 100; ++i) {
    // The layers get opposite generations, so zones taken from different layers would differ. At i
    // = 0, layer 0 holds 514 and layer 1 holds 257; clearing layer 1 then uncovers 514 in all
    // zones at once.
    l->ClearLayerAndAddColors(0, i % 2 ? gen1 : gen2);
    l->ClearLayerAndAddColors(1, i % 2 ? gen2 : gen1);
    if (i % 7 == 0) l->ClearLayer(1);
  }
  // The readers loop until they see this flag, so it has to be set before the joins or they would
  // never return.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(merges.load(), 100);
}

}  // namespace layers_test
}  // namespace glimSync::layers
