#pragma once
// Shared fixture of the document tests: the layers' manual main queue, a temporary folder, a
// wait that turns the queues until a completion has run, a small document to start from, and its
// load and export render run to their end.

#include <chrono>
#include <optional>
#include <thread>

#include "../layers/ControllerTestUtil.h"
#include "document/QVDocument.h"
#include "foundation/TemporaryDirectory.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerCoordinator.h"
#include "services/QVAtomicFile.h"

class DocumentQueuesTest : public LayersTest {
protected:
    void SetUp() override {
        LayersTest::SetUp();
        dir = qv::TemporaryDirectory::create("document-test");
        ASSERT_TRUE(dir);
    }
    void TearDown() override {
        QVAtomicFile::setFaultForTesting(nullptr);
        drain();
        QVLayerCoordinator::sharedCoordinator().reset();
        LayersTest::TearDown();
    }
    // Runs the queues until `done` or a generous number of turns (the work is small).
    void waitFor(const bool& done) {
        for (int i = 0; i < 2000 && !done; ++i) {
            drain();
            mainQueue().advance(0.25);
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(done);
    }
    // A document holding `image`, the whole picture as the render region, the bottom layer active.
    QVDocument::Ref documentOf(const QVImage::Ref& image) {
        auto doc = QVDocument::make();
        auto controller = doc->layerController();
        controller->setImage(image);
        const double w = double(image->imageWidth()), h = double(image->imageHeight());
        controller->setProcessRect({0, 0, w, h}, {w, h});
        flushProcessing();
        QVLayerCoordinator::activateLayer(controller->layers().front());
        drain();
        return doc;
    }
    QVDocument::Ref rampDocument() { return documentOf(rampImage(64, 48)); }
    QVImage::Ref loadSilently(const QVDocument::Ref& doc, std::string* error = nullptr) {
        bool done = false;
        QVImage::Ref got;
        doc->load([&](QVImage::Ref image, const std::string& e) {
            got = image;
            if (error) *error = e;
            done = true;
        }, /*silent*/ true);
        waitFor(done);
        drain();
        return got;
    }
    // The export image, or null with the render's error in `failure`.
    qv::BitmapRef render(const QVDocument::Ref& doc, std::string* failure = nullptr) {
        bool done = false;
        qv::BitmapRef got;
        doc->generateImageForExport([&](qv::BitmapRef b) { got = b; done = true; },
                                    [&](const std::string& e) {
                                        if (failure) *failure = e;
                                        done = true;
                                    },
                                    /*silent*/ true);
        waitFor(done);
        return got;
    }
    std::optional<qv::TemporaryDirectory> dir;
};
