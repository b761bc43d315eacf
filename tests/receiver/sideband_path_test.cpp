// The sideband's way into the chain as one object: the same bits as the
// free functions it replaced, for either sideband with and without each
// correction; a change of sideband between blocks; the tuning's mapping.
#include "receiver/sideband_path.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/recording_messages.h"
#include "support/reference_sideband.h"
#include "support/speech_band.h"

namespace vorlix {
namespace {

using test::TestBand;

constexpr int kSlider = 1100;

// What a front end with faults delivers: two talking stations and a strong
// tone, with an I/Q error and a DC offset for the corrections to work on.
TestBand FaultyBand() {
    TestBand band;
    band.AddSpeech(CarrierHz(kSlider), -20, 7);
    band.AddSpeech(CarrierHz(600), -14, 8);
    band.AddTone(CarrierHz(kSlider) + 1500, -8);
    band.SetNoise(-70, 9);
    band::FrontEndFaults faults;
    faults.imbalance = {1, 3};
    faults.dc = {420, -260};
    band.SetFaults(faults);
    return band;
}

// The chain's window as the program gives it: the slider asked of the path
// for every block, as the window and vorlix-demod do.
class PathHost : public test::FakeDspHost {
public:
    explicit PathHost(const SidebandPath& path) : path_(path) {}
    int16_t TuningPosition() override {
        tuning = static_cast<int16_t>(path_.ChainPosition(kSlider));
        return FakeDspHost::TuningPosition();
    }

private:
    const SidebandPath& path_;
};

FrontEndOptions Options(bool dcBlock, IqBalanceMode mode) {
    FrontEndOptions o;
    o.dcBlock = dcBlock;
    o.iqBalance = mode;
    o.fixedError = {0.8, 2.5};
    return o;
}

// Runs `blocks` blocks of the band through the path and through the free
// functions, the sideband of block b being sideband(b), and asks for the
// same notices and the same bits of every block: the audio, and the work
// arrays, where a difference far below the audio's last bit would show.
void ExpectTheFreeFunctionsBits(std::optional<FrontEndOptions> options, int blocks,
                                const std::function<Sideband(int)>& sideband) {
    SidebandPath path = options ? SidebandPath(sideband(0), *options) : SidebandPath(sideband(0));
    std::optional<FrontEnd> reference;
    if (options) reference.emplace(*options);
    auto st = std::make_unique<ReceiverState>();
    auto ref = std::make_unique<ReceiverState>();
    PathHost host(path);
    test::FakeDspHost refHost;
    TestBand band = FaultyBand();
    for (int b = 0; b < blocks; ++b) {
        band.Next(std::span(st->inSamples).first<kBlockSamples>());
        ref->inSamples = st->inSamples;
        path.SetSideband(sideband(b));
        refHost.tuning = static_cast<int16_t>(ChainPosition(sideband(b), kSlider));
        const std::vector<std::string> told = path.Process(*st, host);
        const std::vector<std::string> refTold =
            test::ReferenceBlock(reference ? &*reference : nullptr, *ref, refHost, sideband(b));
        ASSERT_EQ(told, refTold) << "block " << b;
        ASSERT_EQ(st->outSamples, ref->outSamples) << "block " << b;
        ASSERT_EQ(st->re1, ref->re1) << "block " << b;
        ASSERT_EQ(st->im1, ref->im1) << "block " << b;
        ASSERT_EQ(host.tuning, refHost.tuning) << "block " << b;
    }
    if (reference) {
        EXPECT_EQ(path.BalanceSummary(), reference->BalanceSummary());
    }
}

TEST(SidebandPath, GivesTheFreeFunctionsBitsOnEitherSidebandWithEachCorrection) {
    struct Case {
        const char* name;
        std::optional<FrontEndOptions> options;
    };
    const Case cases[] = {
        {"the chain alone", std::nullopt},
        {"checks only", FrontEndOptions{}},
        {"--dc-block", Options(true, IqBalanceMode::kOff)},
        {"--iq-balance", Options(false, IqBalanceMode::kFollow)},
        {"--iq-balance=0.8,2.5", Options(false, IqBalanceMode::kFixed)},
        {"--dc-block --iq-balance", Options(true, IqBalanceMode::kFollow)},
    };
    for (const Case& c : cases) {
        for (const Sideband s : {Sideband::kLower, Sideband::kUpper}) {
            SCOPED_TRACE(testing::Message() << c.name << (s == Sideband::kUpper ? ", upper" : ", lower"));
            ExpectTheFreeFunctionsBits(c.options, 80, [s](int) { return s; });
        }
    }
}

// A change of sideband at a block boundary: each block is what the free
// functions give for the sideband it was heard on, with the front-end stage
// as it stands, so nothing of the change leaks into the next block; and the
// stage has gone on seeing the band as on the air: the next block would be
// corrected exactly as by a stage that never saw a change.
TEST(SidebandPath, ChangesSidebandBetweenBlocksAndTheFrontEndGoesOnAsOnTheAir) {
    const auto schedule = [](int b) { return b < 30 || b >= 75 ? Sideband::kLower : Sideband::kUpper; };
    for (const FrontEndOptions& options :
         {Options(true, IqBalanceMode::kFollow), Options(true, IqBalanceMode::kFixed)}) {
        SCOPED_TRACE(options.iqBalance == IqBalanceMode::kFollow ? "--dc-block --iq-balance"
                                                                 : "--dc-block --iq-balance=0.8,2.5");
        ExpectTheFreeFunctionsBits(options, 100, schedule);

        SidebandPath changing(Sideband::kLower, options);
        SidebandPath steady(Sideband::kLower, options);
        auto st = std::make_unique<ReceiverState>();
        auto steadySt = std::make_unique<ReceiverState>();
        PathHost host(changing);
        PathHost steadyHost(steady);
        TestBand band = FaultyBand();
        for (int b = 0; b < 100; ++b) {
            band.Next(std::span(st->inSamples).first<kBlockSamples>());
            steadySt->inSamples = st->inSamples;
            // What each stage would make of this block, before either runs it.
            FrontEnd nextChanging = *changing.frontEnd();
            FrontEnd nextSteady = *steady.frontEnd();
            const InputCorrection* a = nextChanging.Prepare(*st);
            const InputCorrection* c = nextSteady.Prepare(*st);
            ASSERT_TRUE(a != nullptr && c != nullptr);
            ASSERT_EQ(*a, *c) << "block " << b;
            changing.SetSideband(schedule(b));
            ASSERT_EQ(changing.Process(*st, host), steady.Process(*steadySt, steadyHost)) << "block " << b;
        }
        EXPECT_EQ(changing.BalanceSummary(), steady.BalanceSummary());
        EXPECT_EQ(changing.frontEnd()->BalanceRestarts(), steady.frontEnd()->BalanceRestarts());
    }
}

TEST(SidebandPath, MapsTheSliderBothWaysForTheSidebandItHas) {
    SidebandPath path;
    for (const Sideband s : {Sideband::kLower, Sideband::kUpper}) {
        path.SetSideband(s);
        SCOPED_TRACE(s == Sideband::kUpper ? "upper" : "lower");
        EXPECT_EQ(path.Mirrored(), s == Sideband::kUpper);
        for (int v = 0; v <= kTuningMax; ++v) {
            ASSERT_EQ(path.ChainPosition(v), ChainPosition(s, v));
            ASSERT_EQ(path.SliderPosition(path.ChainPosition(v)), v);
            ASSERT_EQ(path.NearestPosition(path.CarrierHz(v)), v);
            // A signal 1000 Hz inside the band heard at v is heard as 1000 Hz there.
            const HeardBand heard = path.BandHeard(v);
            const double inside = s == Sideband::kLower ? heard.highHz - 1000 : heard.lowHz + 1000;
            ASSERT_EQ(path.PositionHearing(inside, 1000), v);
        }
    }
    // The slider's middle on each sideband: the carrier at 0 Hz of the band
    // as captured, reached by the chain at the same position 846.
    path.SetSideband(Sideband::kLower);
    EXPECT_EQ(path.CarrierHz(846), 0);
    EXPECT_EQ(path.ChainPosition(846), 846);
    path.SetSideband(Sideband::kUpper);
    EXPECT_EQ(path.CarrierHz(854), 0);
    EXPECT_EQ(path.ChainPosition(854), 846);
}

}  // namespace
}  // namespace vorlix
