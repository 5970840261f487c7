/*
 * Covers the way from numbered PNG frames to an mp4 made by ffmpeg: finding the program, naming
 * and removing frames, building the arguments, and running the encoder. Each test works in its own
 * temporary folder, which the fixture makes and deletes. The failure paths run with no program or
 * with a shell script in its place, so they need no ffmpeg. The last test runs the real encoder on
 * frames it has written and counts the result with ffprobe; it is skipped where ffmpeg is not
 * found.
 */
#include "render/still_video.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kernel/base/file_output.h"
#include "render/picture_names.h"
#include "render/still_png.h"

namespace fs = std::filesystem;

namespace {

using vorlik_render::still::encode_mp4;
using vorlik_render::still::encode_mp4_with;
using vorlik_render::still::find_program;
using vorlik_render::still::frame_path;

class Video : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("VORLIK_TEST_TMP");
        std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "video_XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string, and dir is set only
        // after it succeeds. If it fails, gtest skips the test body.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // With an error_code, a failed removal neither throws a filesystem error nor fails the
        // test.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // The parent folder must exist; a file that cannot be opened is not reported here.
    void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }

    // Frames 0 .. n-1 of `stem`, each a different grey.
    void writeFrames(const fs::path& folder, const std::string& stem, int n, uint32_t w, uint32_t h) {
        fs::create_directories(folder);
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> px(size_t(w) * h * 4, 255);
            // Alpha stays 255. The grey is i * 30, which stays distinct and below 256 for the 8
            // frames used here (0 to 210).
            for (size_t p = 0; p < px.size(); p += 4) px[p] = px[p + 1] = px[p + 2] = uint8_t(i * 30);
            auto png = vorlik_render::still::encode_png(px, w, h);
            // A failed assertion returns from this helper only; the calling test goes on.
            ASSERT_TRUE(png.ok());
            std::string error;
            ASSERT_TRUE(gw::writeFileReplacing(frame_path(folder, stem, uint64_t(i)).string(),
                                               std::string_view(reinterpret_cast<const char*>(png.value().data()),
                                                                png.value().size()),
                                               error))
                << error;
        }
    }
    fs::path dir;
};

// "width,height,frames" of the video's first stream, as ffprobe counts them.
std::string probe(const fs::path& video) {
    // The path stands in single quotes for the shell, so it must not contain one itself. Error
    // output is discarded, and if popen fails the result is an empty string.
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=width,height,nb_read_frames -of csv=p=0 '" +
                                video.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST_F(Video, TheProgramIsFoundInPathOrder) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "c" / "ffmpeg");  // a folder of that name is no program
    touch(dir / "b" / "ffmpeg");
    touch(dir / "a" / "ffmpeg");
    fs::create_symlink(dir / "b" / "ffmpeg", dir / "link-to-b");
    // The search passes over the folder named ffmpeg in c and the empty entry between the colons,
    // then takes a before b.
    const std::string path = (dir / "c").string() + "::" + (dir / "a").string() + ":" + (dir / "b").string();
    EXPECT_EQ(find_program("ffmpeg", path.c_str(), {}), dir / "a" / "ffmpeg");
    // The extra folders are tried after the path has given nothing.
    const fs::path later[] = {dir / "b"};
    EXPECT_EQ(find_program("ffmpeg", (dir / "c").string().c_str(), later), dir / "b" / "ffmpeg");
    EXPECT_EQ(find_program("ffmpeg", "", {}), std::nullopt);
    EXPECT_EQ(find_program("ffmpeg", nullptr, {}), std::nullopt);
    EXPECT_EQ(find_program("ffmpeg", (dir / "c").string().c_str(), {}), std::nullopt);
}

TEST_F(Video, NoProgramMeansTheFramesStayAsPng) {
    const auto made = encode_mp4_with(std::nullopt, dir, "ring", 24, dir / "ring.mp4");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message, "ffmpeg is not installed (frames were saved as PNG)");
}

TEST_F(Video, ArgumentsAndPattern) {
    // A frame rate of 0 becomes 1. The pad filter rounds odd sizes up, 97 to 98, because yuv420p
    // video in libx264 needs an even width and height.
    const auto args = vorlik_render::still::mp4_arguments("f/r_%04d.png", 0, "out.mp4");
    const std::vector<std::string> expected{"-y",   "-loglevel", "error",   "-framerate", "1",
                                            "-i",   "f/r_%04d.png", "-c:v", "libx264",    "-pix_fmt",
                                            "yuv420p", "-crf",   "16",      "-vf",        "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                                            "out.mp4"};
    EXPECT_EQ(args, expected);
    EXPECT_EQ(vorlik_render::still::mp4_arguments("p", 30, "o")[4], "30");
    EXPECT_EQ(vorlik_render::still::frame_path("100%_turntable", "100%", 3), fs::path("100%_turntable/100%_0003.png"));
    // ffmpeg reads the pattern printf style, so a percent sign from the folder or stem is doubled
    // here, while frame_path names the real file and keeps it single.
    EXPECT_EQ(vorlik_render::still::frame_pattern("100%_turntable", "100%"), "100%%_turntable/100%%_%04d.png");
}

TEST_F(Video, OldFramesOfTheStemAreRemovedAndNothingElse) {
    // One digit or five count as a frame number as well as four.
    for (const char* name : {"ring_0000.png", "ring_0007.png", "ring_12345.png", "ring_1.png"}) touch(dir / name);
    const char* kept[] = {"ring_00a1.png", "ring_.png", "ring_0001.PNG", "ring2_0001.png", "other_0001.png",
                          "ring_0001.png.txt", "notes.txt"};
    for (const char* name : kept) touch(dir / name);
    // A folder stays even under a frame's name.
    fs::create_directories(dir / "ring_0009.png");
    ASSERT_TRUE(vorlik_render::still::remove_old_frames(dir, "ring").ok());
    for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / "ring_0009.png"));
    for (const char* name : {"ring_0000.png", "ring_0007.png", "ring_12345.png", "ring_1.png"})
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    // A folder that is not there counts as success.
    EXPECT_TRUE(vorlik_render::still::remove_old_frames(dir / "absent", "ring").ok());
}

TEST_F(Video, FfmpegReadsNothingAndWritesNothingToStandardOutput) {
    // A stand-in that reports what it was given and fails.
    const fs::path fake = dir / "fake-ffmpeg";
    touch(fake,
          "#!/bin/sh\n"
          "if read line; then echo got-input > \"$(dirname \"$0\")/stdin.txt\"; fi\n"
          "echo to-standard-output\n"
          "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
          "exit 3\n");
    // Without the execute bit the script could not be started.
    fs::permissions(fake, fs::perms::owner_all);
    touch(dir / "v.mp4", "earlier");
    // gtest redirects the file descriptor, so output of the child process is caught too.
    testing::internal::CaptureStdout();
    const auto made = encode_mp4_with(fake, dir / "frames", "ring", 0, dir / "v.mp4");
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message, "ffmpeg failed (exit status: 3)");
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(fs::exists(dir / "stdin.txt"));
    std::ifstream args(dir / "args.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(args, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[4], "1");
    EXPECT_EQ(lines[6], (dir / "frames" / "ring_%04d.png").string());
    EXPECT_NE(lines[15], (dir / "v.mp4").string()) << "ffmpeg writes to a temporary name";
    // ffmpeg chooses the container by the extension, so the temporary name has to keep .mp4.
    EXPECT_EQ(fs::path(lines[15]).extension(), ".mp4");
    std::ifstream earlier(dir / "v.mp4");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier");
    EXPECT_FALSE(fs::exists(lines[15])) << "the temporary is removed";

    const auto missing = encode_mp4_with(dir / "no-such-program", dir, "ring", 24, dir / "w.mp4");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "ffmpeg: No such file or directory");
}

TEST_F(Video, FfmpegMakesAnEvenSizedVideoOfTheFramesThere) {
    if (!vorlik_render::still::ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path frames = dir / "ring_turntable";
    writeFrames(frames, "ring", 8, 97, 73);
    const fs::path video = dir / "ring_turntable.mp4";
    const auto made = encode_mp4(frames, "ring", 0, video);
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_EQ(probe(video), "98,74,8");

    // A shorter turntable after a longer one: the old frames must go first.
    ASSERT_TRUE(vorlik_render::still::remove_old_frames(frames, "ring").ok());
    // Were frames 4 to 7 still there, ffmpeg would read on through them and the count would be 8.
    writeFrames(frames, "ring", 4, 97, 73);
    ASSERT_TRUE(encode_mp4(frames, "ring", 24, video).ok());
    EXPECT_EQ(probe(video), "98,74,4");
}

}  // namespace
