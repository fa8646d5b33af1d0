// OpenCV DNN behind FaceNetwork. OpenCV reports failures by exceptions; they stop here and become
// error values. A net is stateful and not thread-safe, so every engine gets nets of its own, and its
// outputs (which may alias the net's internal buffers) are copied out before the next run.
#include "analysis/faces/opencv_network.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include "common/i18n.h"

namespace kestil::faces {
namespace {

// OpenCV's texts span several lines; one line reads better in a status message.
std::string one_line(std::string text) {
    // Each newline becomes a space before the trailing spaces go, so "a\nb\n" ends as "a b" and a
    // text of nothing but newlines ends empty.
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Names must match exactly. The pointer refers into `signature`, so it is good only as long as
// that object lives unchanged; null means the model declares no such output.
const TensorSignature* declared_output(const ModelSignature& signature, const std::string& name) {
    for (const auto& out : signature.outputs)
        if (out.name == name) return &out;
    return nullptr;
}

class OpenCvNetwork final : public FaceNetwork {
public:
    OpenCvNetwork(std::string path, ModelSignature signature, cv::dnn::Net net)
        : path_(std::move(path)), signature_(std::move(signature)), net_(std::move(net)) {}

    const ModelSignature& signature() const override { return signature_; }

    // The request is checked against the signature before the net is touched, so a wrong name or
    // type gets a precise message. The result has one flat vector per requested output, in the
    // order asked and without its shape; any failure returns no outputs at all.
    FaceResult<std::vector<std::vector<float>>> run(std::string_view input_name, const FloatTensor& input,
                                                     std::span<const std::string> outputs) override {
        const bool declared = std::any_of(signature_.inputs.begin(), signature_.inputs.end(),
                                          [&](const TensorSignature& in) { return in.name == input_name; });
        if (!declared) return fail("the model has no input \"" + std::string(input_name) + "\"");
        for (const auto& name : outputs) {
            const TensorSignature* out = declared_output(signature_, name);
            if (!out) return fail("the model has no output \"" + name + "\"");
            // An element type of 0 means undeclared and passes here; the depth check after the run
            // then decides on what the net really produced.
            if (out->elem_type != 0 && out->elem_type != kOnnxFloat)
                return fail("the model's output \"" + name + "\" is not a 32-bit float tensor");
        }
        // A negative dimension counts as 0. A shape of 1, 3, 112, 112 needs exactly 37632 values.
        // An empty shape is refused on its own, because its product stays 1 and would match a
        // single value.
        std::size_t count = 1;
        for (int d : input.shape) count *= static_cast<std::size_t>(std::max(d, 0));
        if (input.shape.empty() || count != input.values.size())
            return fail("the input tensor's values do not match its shape");
        // OpenCV throws from setInput and forward alike, so the whole exchange with the net sits
        // in one try block. The const_cast is there because a Mat can only be built on a non-const
        // pointer; the values are not written here.
        try {
            // The Mat wraps the caller's buffer; setInput copies it into the net.
            const cv::Mat blob(static_cast<int>(input.shape.size()), input.shape.data(), CV_32F,
                               const_cast<float*>(input.values.data()));
            net_.setInput(blob, std::string(input_name));
            std::vector<cv::String> names(outputs.begin(), outputs.end());
            std::vector<cv::Mat> produced;
            net_.forward(produced, names);
            // The loop below pairs produced[i] with outputs[i], so the counts must agree before
            // either is indexed.
            if (produced.size() != outputs.size()) return fail("the model returned fewer outputs than asked");
            std::vector<std::vector<float>> result;
            result.reserve(produced.size());
            for (std::size_t i = 0; i < produced.size(); ++i) {
                const cv::Mat& m = produced[i];
                if (m.depth() != CV_32F) return fail("the model's output \"" + outputs[i] + "\" is not 32-bit float");
                // A Mat with gaps between its rows is cloned into one packed block, since the copy
                // below reads straight through from the first float. total() counts elements, not
                // floats, hence the factor channels(): 2 x 3 elements of one channel give 6
                // floats.
                const cv::Mat dense = m.isContinuous() ? m : m.clone();
                const auto* first = dense.ptr<float>();
                result.emplace_back(first, first + dense.total() * dense.channels());
            }
            return result;
        } catch (const cv::Exception& e) {
            // `err` holds the bare message, while what() adds the source position around it.
            // cv::Exception derives from std::exception, so this handler has to come first.
            return fail(one_line(e.err.empty() ? e.what() : e.err));
        } catch (const std::exception& e) {
            return fail(one_line(e.what()));
        }
    }

private:
    Err<FaceError> fail(const std::string& text) const {
        return face_err(FaceError::other(path_ + ": " + text));
    }

    std::string path_;
    ModelSignature signature_;
    cv::dnn::Net net_;
};

}  // namespace

FaceResult<std::unique_ptr<FaceNetwork>> make_opencv_network(const CheckedModel& model) {
    // Failures come back as error values with OpenCV's text; its own log lines would only repeat them.
    static std::once_flag quiet;
    // The log level belongs to the whole process, so one call does for every network made later,
    // and threads arriving together wait until it is set.
    std::call_once(quiet, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
    auto unusable = [&](const std::string& error) {
        return face_err(FaceError::other(i18n::LocalText::of("face.model_unusable", {{"path", model.path}, {"error", error}})));
    };
    try {
        // The net is parsed from the bytes already in memory, not read again from disk, so it
        // matches the signature that came with them; model.path only serves messages.
        cv::dnn::Net net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.bytes.data()),
                                                    model.bytes.size());
        if (net.empty()) return unusable("the network is empty");
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        // The signature is copied because the caller keeps the model, while the net is moved into
        // its new owner.
        return std::unique_ptr<FaceNetwork>(std::make_unique<OpenCvNetwork>(model.path, model.signature, std::move(net)));
    } catch (const cv::Exception& e) {
        return unusable(one_line(e.err.empty() ? e.what() : e.err));
    } catch (const std::exception& e) {
        return unusable(one_line(e.what()));
    }
}

}  // namespace kestil::faces
