// The tracking-generator exports without a sweep: attaching, the generator's state and the
// results of the link passed through.
#include <gtest/gtest.h>

#include "tg_test_support.h"

namespace {

class TgExports : public TgTest {
protected:
    // Opens analyzer 12345678 with neutral calibration files already in the folder, so the open
    // finds both files and downloads nothing. Generators are detached after the base setup so that
    // each test starts with none attached.
    void SetUp() override
    {
        TgTest::SetUp();
        DetachAllGenerators();
        AddAnalyzer("12345678");
        WriteFileBytes(SmallFile(12345678), calfix::SmallImage().File());
        WriteFileBytes(TableFile(12345678), calfix::K7Table().File());
        ASSERT_EQ(vzOpenDeviceBySerialNumber(&m_handle, 12345678), vzStatusNoError);
    }
    void TearDown() override
    {
        // Generators are detached again after the base teardown so that none carries into the next
        // test.
        TgTest::TearDown();
        DetachAllGenerators();
    }
    int m_handle = -1;
};

TEST_F(TgExports, WithoutAGeneratorEverythingReportsNotFound)
{
    // Starts as true, so the test sees the export write false rather than merely leave the value
    // alone.
    bool attached = true;
    double freq = 0.0;
    EXPECT_EQ(vzAttachTg(m_handle), vzStatusTgNotFound);
    EXPECT_EQ(vzIsTgAttached(m_handle, &attached), vzStatusNoError);
    EXPECT_FALSE(attached);
    EXPECT_EQ(vzSetTg(m_handle, 1e9, -20.0), vzStatusTgNotFound);
    EXPECT_EQ(vzSetTgReference(m_handle, 0), vzStatusTgNotFound);
    // Even with a null amplitude pointer, the status is the not-found one.
    EXPECT_EQ(vzGetTgFreqAmpl(m_handle, &freq, nullptr), vzStatusTgNotFound);
}

TEST_F(TgExports, AttachedGeneratorStaysAcrossCloseAndOpen)
{
    auto generator = AddGenerator();
    ASSERT_EQ(vzAttachTg(m_handle), vzStatusNoError);
    double freq = -1.0;
    double ampl = -1.0;
    EXPECT_EQ(vzGetTgFreqAmpl(m_handle, &freq, &ampl), vzStatusNoError);
    EXPECT_EQ(freq, 0.0);
    EXPECT_EQ(ampl, 0.0);
    // 20 GHz at 0 dB is beyond the generator's range. The call clamps the values and reports that
    // it did, and the readback then shows 4.4 GHz and -10 dB.
    EXPECT_EQ(vzSetTg(m_handle, 20e9, 0.0), vzStatusParameterClamped);
    EXPECT_EQ(vzGetTgFreqAmpl(m_handle, &freq, &ampl), vzStatusNoError);
    EXPECT_EQ(freq, 4.4e9);
    EXPECT_EQ(ampl, -10.0);
    EXPECT_EQ(generator->Code(), 5);
    EXPECT_EQ(generator->FrequencyHz(), 4.4e9);
    // Reference value 2 is refused as an invalid parameter.
    EXPECT_EQ(vzSetTgReference(m_handle, 2), vzStatusInvalidParameter);

    ASSERT_EQ(vzCloseDevice(m_handle), vzStatusNoError);
    ASSERT_EQ(vzOpenDeviceBySerialNumber(&m_handle, 12345678), vzStatusNoError);
    bool attached = false;
    EXPECT_EQ(vzIsTgAttached(m_handle, &attached), vzStatusNoError);
    EXPECT_TRUE(attached);
    const int requests = generator->MemoryRequests();
    // Attaching again after the reopen makes no new memory request of the generator, so the
    // earlier attachment is reused.
    EXPECT_EQ(vzAttachTg(m_handle), vzStatusNoError);
    EXPECT_EQ(generator->MemoryRequests(), requests);
}

}  // namespace
