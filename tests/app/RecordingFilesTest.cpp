// The window's recording setting against the simulator: R records in segments into the
// videos folder as tarvo-cli's --segment does (each file named from the device, channel
// and time, starting at a key frame, every picture decoding, the period long), the cap
// removes the oldest of Tarvo's own segments and nothing else, and the menu's choices are
// kept in recording.conf for the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/liveview/LiveViewDlg.h"
#include "app/settings/RecordingChoice.h"
#include "app/shell/AppScreen.h"
#include "app/shell/TarvoApp.h"
#include "app/skin/SkinFrame.h"
#include "app/skin/SkinLayout.h"
#include "tests/app/GuiSupport.h"
#include "tests/support/Devsim.h"

using devsim_test::DevsimProcess;
using guitest::Pump;
using guitest::PumpUntil;

namespace {

class Window {
 public:
  explicit Window(const DevsimProcess& sim) {
    ScreenChoice c;
    c.kind = ScreenChoice::Kind::Window;
    c.window = QSize(240, 320);
    AppScreen::Choose(c);
    SkinFrame::SetScreenScale(skin::ScreenScale(240, 320));
    const guitest::Login login = guitest::LoginTo(sim.Port());
    EXPECT_EQ(login.result, 0);
    dlg_ = std::make_unique<CLiveViewDlg>("127.0.0.1", sim.Port(), "admin", "pelvo", login.handle, login.info);
    CTarvoApp::Instance().SetMainWindow(dlg_.get());
    dlg_->show();
  }
  ~Window() {
    CTarvoApp::Instance().SetMainWindow(nullptr);
    dlg_.reset();
  }
  CLiveViewDlg* operator->() { return dlg_.get(); }
  CLiveViewDlg& operator*() { return *dlg_; }

  // The entries of the menu "Segments", by their words.
  QAction* Choice(const QString& text) {
    for (QAction* a : dlg_->actions())
      if (a->text() == "Segments" && a->menu())
        for (QAction* c : a->menu()->actions())
          if (c->text() == text) return c;
    return nullptr;
  }

 private:
  std::unique_ptr<CLiveViewDlg> dlg_;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

QStringList Segments(const QString& dir) {
  static const QRegularExpression kName("^127\\.0\\.0\\.1_1_\\d{8}-\\d{6}(-\\d+)?\\.mkv$");
  QStringList out;
  for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::System, QDir::Name))
    if (kName.match(name).hasMatch()) out << name;
  return out;
}

// What ffprobe says of a file: its pictures, whether the first is a key frame, its length;
// and whether ffmpeg decodes all of it without a word.
struct Probed {
  int pictures = -1;
  bool first_key = false;
  double seconds = -1;
  bool decodes = false;
};
Probed ProbeFile(const QString& path) {
  Probed out;
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "packet=flags:format=duration",
                          "-of", "csv=p=0", path});
  if (!probe.waitForFinished(30000) || probe.exitCode() != 0) return out;
  const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  if (lines.size() < 2) return out;
  out.pictures = int(lines.size()) - 1;  // one line a packet, the format's last
  out.first_key = lines[0].startsWith('K');
  out.seconds = lines.back().toDouble();
  QProcess decode;
  decode.start("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
  out.decodes = decode.waitForFinished(30000) && decode.exitCode() == 0 && decode.readAllStandardError().isEmpty();
  return out;
}

}  // namespace

// R with segments of 2 s: a row of files in the videos folder, each of one period from a
// key frame on, then the menu's choices kept for the next window.
TEST(RecordingFiles, SegmentsInTheVideosFolderAndTheMenuRemembers) {
  DevsimProcess sim({"--channels", "1", "--gop", "25"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  guitest::ConfigHome home;
  const QString videos = QString::fromStdString(home.Path()) + "/Vids";
  const QString folder = videos + "/Tarvo";
  qputenv("XDG_VIDEOS_DIR", videos.toUtf8());
  const std::string conf = home.Path() + "/tarvo/recording.conf";
  WriteFile(conf, "segment 2\n");
  {
    Window w(sim);
    // 2 s is no length the menu offers: none of them is checked, and the cap may be set.
    for (int32_t s : settings::kSegmentChoices) {
      QAction* a = w.Choice(QString::fromStdString(settings::RecordingChoice::SegmentText(s)));
      ASSERT_NE(a, nullptr) << s;
      EXPECT_FALSE(a->isChecked()) << s;
    }
    ASSERT_NE(w.Choice("Keep every file"), nullptr);
    EXPECT_TRUE(w.Choice("Keep every file")->isChecked());
    EXPECT_TRUE(w.Choice("Keep every file")->isEnabled());

    ASSERT_TRUE(w->PlayChannel(0));
    ASSERT_TRUE(PumpUntil([&] { return w->PicturesShown(); }, 15000));
    QTest::keyClick(&*w, Qt::Key_R);
    ASSERT_TRUE(w->Recording());
    EXPECT_TRUE(w->StatusLine().startsWith("Recording to " + folder)) << w->StatusLine().toStdString();
    // Four files made: three of them whole periods.
    ASSERT_TRUE(PumpUntil([&] { return Segments(folder).size() >= 4; }, 60000)) << Segments(folder).join(' ').toStdString();
    QTest::keyClick(&*w, Qt::Key_R);
    EXPECT_FALSE(w->Recording());
    EXPECT_TRUE(w->StatusLine().startsWith("Recording saved in " + folder)) << w->StatusLine().toStdString();

    const QStringList files = Segments(folder);
    ASSERT_GE(files.size(), 4);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), files.size());  // nothing else made
    for (int i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].toStdString());
      const QString path = folder + "/" + files[i];
      struct stat st {};
      ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      const Probed p = ProbeFile(path);
      EXPECT_TRUE(p.first_key);
      EXPECT_TRUE(p.decodes);
      if (i + 1 == files.size()) {
        EXPECT_GT(p.pictures, 0);  // the last one ends with R
        continue;
      }
      // One period: from a key frame to the first one 2 s later, at 25 pictures a second.
      EXPECT_EQ(p.pictures, 50);
      EXPECT_NEAR(p.seconds, 2.0, 0.04);
    }

    // The menu: a length and a cap, said and kept.
    QAction* minute = w.Choice("A new file every minute");
    ASSERT_NE(minute, nullptr);
    minute->trigger();
    EXPECT_EQ(w->StatusLine(), "Recordings: a new file every minute");
    QAction* gigabyte = w.Choice("Keep 1 GB at most");
    ASSERT_NE(gigabyte, nullptr);
    gigabyte->trigger();
    EXPECT_EQ(w->StatusLine(), "Recordings: keep 1 GB at most");
    const settings::RecordingChoice kept = settings::LoadRecordingChoice(conf);
    EXPECT_EQ(kept.segment_seconds, 60);
    EXPECT_EQ(kept.max_bytes, 1ull << 30);
    EXPECT_EQ(kept.max_age_seconds, 0);
    // One file again: the cap, which is of segments alone, cannot be chosen meanwhile.
    w.Choice("One file")->trigger();
    EXPECT_FALSE(gigabyte->isEnabled());
    minute->trigger();
  }
  Window again(sim);
  EXPECT_TRUE(again.Choice("A new file every minute")->isChecked());
  EXPECT_FALSE(again.Choice("One file")->isChecked());
  EXPECT_TRUE(again.Choice("Keep 1 GB at most")->isChecked());
  EXPECT_TRUE(again.Choice("Keep 1 GB at most")->isEnabled());
  qunsetenv("XDG_VIDEOS_DIR");
}

// A cap smaller than one file: each new segment removes the ones before it, but never a
// file Tarvo did not name as a segment, a one-file recording, or a link (nor what it
// points at).
TEST(RecordingFiles, TheCapRemovesOnlyTarvosOwnSegments) {
  DevsimProcess sim({"--channels", "1", "--gop", "25"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  guitest::ConfigHome home;
  const QString videos = QString::fromStdString(home.Path()) + "/Vids";
  const std::string folder = videos.toStdString() + "/Tarvo";
  qputenv("XDG_VIDEOS_DIR", videos.toUtf8());
  WriteFile(home.Path() + "/tarvo/recording.conf", "segment 1\nmax-size 1\n");
  const std::string old_segment = folder + "/127.0.0.1_1_20200101-000000.mkv";
  const std::string others[] = {folder + "/notes.txt", folder + "/tarvo-127.0.0.1-37777-ch1-20200101-000000.mkv",
                                home.Path() + "/elsewhere.mkv"};
  for (const std::string& f : others) WriteFile(f, std::string(100000, 'x'));
  WriteFile(old_segment, std::string(100000, 'x'));
  const std::string link = folder + "/127.0.0.1_1_20200101-000001.mkv";
  ASSERT_EQ(symlink(others[2].c_str(), link.c_str()), 0);
  {
    Window w(sim);
    ASSERT_TRUE(w->PlayChannel(0));
    ASSERT_TRUE(PumpUntil([&] { return w->PicturesShown(); }, 15000));
    QTest::keyClick(&*w, Qt::Key_R);
    ASSERT_TRUE(w->Recording());
    // Segments come and go: collect the names seen until four were made.
    std::set<QString> seen;
    ASSERT_TRUE(PumpUntil(
        [&] {
          for (const QString& f : Segments(QString::fromStdString(folder))) seen.insert(f);
          return seen.size() >= 4 + 2;  // the two made beforehand are among them
        },
        60000));
    QTest::keyClick(&*w, Qt::Key_R);
    EXPECT_FALSE(w->Recording());
  }
  qunsetenv("XDG_VIDEOS_DIR");
  for (const std::string& f : others) {
    struct stat st {};
    EXPECT_EQ(lstat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_size, 100000) << f;
  }
  struct stat st {};
  EXPECT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(lstat(old_segment.c_str(), &st), 0);  // the oldest of Tarvo's own went first
  // Of the segments made, the newest stays (each file is over the cap alone), and
  // perhaps the one before it, cut off by the next one's start.
  const QStringList left = Segments(QString::fromStdString(folder));
  EXPECT_GE(left.size(), 2);  // the link and the last one
  EXPECT_LE(left.size(), 3) << left.join(' ').toStdString();
}
