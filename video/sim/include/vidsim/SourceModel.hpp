// The frame-source model of the host: renders frames (or fields) of one or
// more sources at a rate and takes the control commands.
#pragma once

#include <vidsim/FrameSource.hpp>
#include <vidsim/Render.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vidsim
{

class SourceModel
{
public:
    // interlaced: fields instead of frames.
    SourceModel(std::vector<unsigned> sources, bool interlaced);
    ~SourceModel(); // stops rendering and removes the objects
    // Creates the objects and starts rendering: "" or the reason.
    std::string start();
    void stop();
    // One command's words: "" for ok, else the reason.
    std::string command(const std::vector<std::string>& words);

private:
    struct Frame
    {
        uint32_t seq, counter, norm;
        PatternState pattern;
    };
    std::string hdmiCommand(const std::vector<std::string>& words);
    void run();
    void produce(SourceMap& m, const Frame& f);

    std::vector<unsigned> m_indexes;
    std::vector<std::unique_ptr<SourceMap>> m_maps;
    bool m_interlaced;
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_signal = true;
    uint32_t m_norm = NORM_PAL;
    PatternState m_pattern;
    bool m_frozen = false;
    uint32_t m_frozenSeq = 0;
    uint32_t m_seq = 0;     // frames produced
    uint32_t m_counter = 0; // the number the pictures show
    uint32_t m_step = 1;    // how far it moves a frame
    unsigned m_fps = 25;
    uint32_t m_hdmiType = 1; // the device type a connected cable reports
    std::thread m_thread;
};

} // namespace vidsim
