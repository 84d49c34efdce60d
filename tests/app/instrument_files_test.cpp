// "Load experimental data" and "Save data" with diffractometer files, driven
// through the real windows: the filter of the open dialog, the scan chosen
// from a list, the refusal of an uneven file with its OK/Cancel offer, the
// anode that sets the radiation and the status line that says so. Every
// dialog is answered from a script.
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <cmath>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auto_size_label.h"
#include "app/main_window.h"
#include "app/radio_group.h"
#include "app/settings_dialog.h"
#include "files/instrument_file.h"
#include "files/pattern_file.h"
#include "support/window_fixture.h"

namespace tessaly {
namespace {

std::string Counts(double centre) {
  std::string t;
  for (int i = 0; i < 101; ++i)
    t += std::to_string(100 + static_cast<int>(std::lround(1000 * std::exp(-std::pow((10 + 0.02 * i - centre) / 0.08, 2))))) +
         "\n";
  return t;
}

// Two scans of 10..12 degrees measured with a cobalt tube, the second from 20.
std::string Two_Scan_Uxd() {
  return "_FILEVERSION=1\n_SAMPLE='two scans'\n_ANODE='Co'\n_DRIVE='COUPLED'\n_STEPSIZE=0.02\n_START=10.0\n_COUNTS\n" +
         Counts(11.0) + "_DRIVE='COUPLED'\n_STEPSIZE=0.02\n_START=20.0\n_COUNTS\n" + Counts(11.2);
}

void Put(const QString& path, const std::string& bytes) { std::ofstream(path.toStdString(), std::ios::binary) << bytes; }

}  // namespace

class Instrument_Files_Test : public testing::Window_Fixture {
  Q_OBJECT

  int Radiation_Shown() { return Form3().findChild<Radio_Group*>("RadioGroup2")->Item_Index(); }
  void Load(const QString& path) {
    ui_->open_answers.push_back(path.toStdString());
    Form1().Loadexperimentaldata1->trigger();
  }

 private slots:
  void initTestCase() { Load_Fonts(); }
  void init() { Open_Windows(); }
  void cleanup() { Close_Windows(); }

  void the_open_dialog_offers_pattern_files_each_format_and_all_files() {
    Form1().Loadexperimentaldata1->trigger();
    QCOMPARE(ui_->open_filters.size(), std::size_t{1});
    QCOMPARE(ui_->open_filters[0], Pattern_File_Filter());
  }

  void the_scan_chosen_is_loaded_and_the_anode_sets_the_radiation() {
    Put(Path("two.uxd"), Two_Scan_Uxd());
    QCOMPARE(Radiation_Shown(), 0);  // Cu at start-up
    ui_->item_answers.push_back(1);
    Load(Path("two.uxd"));
    QVERIFY(ui_->errors.empty());
    QCOMPARE(ui_->item_lists.size(), std::size_t{1});
    QCOMPARE(ui_->item_lists[0], (std::vector<std::string>{"Scan 1: 101 points from 10 to 12",
                                                           "Scan 2: 101 points from 20 to 22"}));
    QCOMPARE(static_cast<double>(state_->Pattern_Start), 20.0);
    QCOMPARE(state_->Sample_Name, std::string("two scans"));
    QCOMPARE(Form1().Label2->text(), Path("two.uxd") + "  (scan 2 of 2)");
    QCOMPARE(Radiation_Shown(), 1);
    QCOMPARE(state_->Lambda_Alpha1, 1.788965L);
    QCOMPARE(Form1().statusBar()->currentMessage(), QString("Radiation set to Co, the anode the pattern file names."));
    QVERIFY(Form1().Button9->isVisible());
  }

  // An anode without wavelengths (silver) leaves the radiation as it is,
  // and the status line names it and the radiation in force, after "Load
  // experimental data" and after loading initial values that name the file.
  void an_anode_without_wavelengths_is_named_with_the_radiation_in_force() {
    std::string uxd = "_FILEVERSION=1\n_SAMPLE='silver tube'\n_ANODE='Ag'\n_DRIVE='COUPLED'\n_STEPSIZE=0.02\n"
                      "_START=10.0\n_COUNTS\n" +
                      Counts(11.0);
    Put(Path("ag.uxd"), uxd);
    const QString said = "The pattern file names the anode Ag, of which the program has no wavelengths (it knows "
                         "Cu, Co, Fe, Mo and Cr): the radiation in force is Cu.";
    Load(Path("ag.uxd"));
    QVERIFY(ui_->errors.empty());
    QCOMPARE(state_->Nb_Points_Pattern, 101);
    QCOMPARE(Radiation_Shown(), 0);
    QCOMPARE(state_->Lambda_Alpha1, 1.540562L);
    QCOMPARE(Form1().statusBar()->currentMessage(), said);

    Form1().statusBar()->clearMessage();
    Put(Path("ag.KV1"), Path("ag.uxd").toStdString() + "\r\n10.1\r\n11.9\r\n1\r\n11.0\r\n900\r\n0.15\r\nG\r\nG\r\n0\r\n" +
                            "Reliability factor: 0\r\n");
    ui_->open_answers.push_back(Path("ag.KV1").toStdString());
    Form3().Button2Click();
    QVERIFY(ui_->errors.empty());
    QCOMPARE(state_->Nb_Curves, 1);
    QCOMPARE(Form1().statusBar()->currentMessage(), said);
  }

  void cancelling_the_scan_choice_changes_nothing() {
    Put(Path("two.uxd"), Two_Scan_Uxd());
    ui_->item_answers.push_back(std::nullopt);
    Load(Path("two.uxd"));
    QVERIFY(ui_->errors.empty());
    QCOMPARE(state_->Nb_Points_Pattern, 0);
    QCOMPARE(state_->File_Name, std::string());
    QCOMPARE(Radiation_Shown(), 0);
    QVERIFY(!Form1().Button9->isVisible());
  }

  void an_uneven_file_is_offered_resampling_with_ok_and_cancel() {
    std::string xy;
    for (int i = 0; i < 101; ++i)
      xy += std::to_string(10 + 0.02 * i + (i == 40 ? 0.005 : 0)) + " " + std::to_string(100 + i) + "\n";
    Put(Path("uneven.xy"), xy);

    ui_->warning_answers.push_back(false);
    Load(Path("uneven.xy"));
    QCOMPARE(ui_->warnings.size(), std::size_t{1});
    QVERIFY(ui_->warnings[0].find("the angles are not at a constant step. Point 41 lies at 10.8050") != std::string::npos);
    QVERIFY(ui_->warnings[0].find("OK puts the pattern onto a constant step of 0.02 by linear interpolation") !=
            std::string::npos);
    QVERIFY(ui_->errors.empty());
    QCOMPARE(state_->Nb_Points_Pattern, 0);

    ui_->warning_answers.push_back(true);
    Load(Path("uneven.xy"));
    QVERIFY(ui_->errors.empty());
    QCOMPARE(state_->Nb_Points_Pattern, 101);
    QCOMPARE(Form1().Label2->text(), Path("uneven.xy") + "  (resampled to step 0.02)");
    // Point 41 (10.805, 140) and its neighbours on a line of slope 50 per
    // degree: at 10.80 the interpolation gives 140 - 0.005 * 1 / 0.025.
    QVERIFY(std::fabs(static_cast<double>(state_->Pattern_Intensity[41]) - (140 - 0.2)) < 1e-9);
  }

  void save_data_keeps_an_instrument_file_as_a_pattern_file() {
    Put(Path("two.uxd"), Two_Scan_Uxd());
    ui_->item_answers.push_back(0);
    Load(Path("two.uxd"));
    const std::string saved = Path("kept.dat").toStdString();
    ui_->save_answers.push_back(saved);
    Form1().Button9->click();
    QVERIFY(ui_->errors.empty());
    QCOMPARE(Form1().Label2->text(), Path("kept.dat"));
    QCOMPARE(state_->File_Name, saved);
    App_State back;
    TForm2::Charge_Fichier(back, saved);
    QCOMPARE(back.Sample_Name, std::string("two scans"));
    QCOMPARE(back.Nb_Points_Pattern, 101);
    QCOMPARE(back.Pattern_Step, 0.02L);
    QCOMPARE(back.Pattern_Intensity, state_->Pattern_Intensity);
  }
};

}  // namespace tessaly

QTEST_MAIN(tessaly::Instrument_Files_Test)
#include "instrument_files_test.moc"
