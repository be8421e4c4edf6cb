#include "cli/migrate_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/migration_run.h"
#include "app/source_url.h"
#include "base/json_text.h"
#include "cli/log_options.h"
#include "cli/migrate_checks.h"
#include "cli/progress_bar.h"
#include "cli/stop_signals.h"
#include "jet/database.h"
#include "log/output_log.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;

struct MigrateArgs {
  std::string source;
  std::string target;
  std::string user;
  std::string password;
  std::string tables;
  std::string views;
  bool no_views = false;
  std::string summary;
  std::string data_dir;
  std::string conditions;
  std::string zero_dates = "null";
  bool materialize_views = false;
  bool replace = false;
  bool append = false;
  bool data_files = false;
  bool timings = false;
  bool verify = false;
  bool resume = false;
  bool plan = false;
  std::string plan_json;
  uint64_t plan_size_limit = kJetSizeLimit;
};

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// "column|kind|count|example" items, separated by "; ".
std::string TransformsText(const std::vector<TransformCount>& transforms) {
  std::string out;
  for (const TransformCount& c : transforms) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{}|{}|{}|{}", c.column, TransformKindName(c.kind), c.count, c.example);
  }
  return out;
}

std::string TransformsJson(const std::vector<TransformCount>& transforms) {
  std::string out = "[";
  for (const TransformCount& c : transforms) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("{{\"column\": {}, \"kind\": {}, \"count\": {}, \"example\": {}}}",
                       JsonQuote(c.column), JsonQuote(TransformKindName(c.kind)), c.count,
                       JsonQuote(c.example));
  }
  return out + "]";
}
// The stages of a run as the pipeline measured them, and what the run spent
// outside them (start-up, planning, script files).
struct RunTimings {
  std::vector<StageTimings::Stage> stages;
  double total = 0;
  double other() const {
    double measured = 0;
    for (const auto& s : stages) measured += s.seconds;
    return std::max(0.0, total - measured);
  }
};

bool WriteSummaryFile(const std::string& path, const std::vector<MigrationReport>& reports,
                      const std::vector<std::string>& renames, const RunTimings& timings,
                      const std::vector<std::string>& plan_differences = {}) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  const bool csv = path.size() >= 4 && path.substr(path.size() - 4) == ".csv";
  if (csv) {
    f << "kind,name,access_name,read,written,refused,seconds,status,reason,data_file,rejects_"
         "file,transforms,verified\n";
    for (const auto& r : reports) {
      f << (r.kind == ObjectKind::kTable ? "table" : "view") << "," << CsvField(r.source_name)
        << "," << CsvField(r.access_name) << "," << r.read << "," << r.written << "," << r.refused
        << "," << fmt::format("{:.3f}", r.seconds) << "," << r.status << "," << CsvField(r.reason)
        << "," << CsvField(r.data_file.string()) << "," << CsvField(r.rejects_file.string()) << ","
        << CsvField(TransformsText(r.transforms)) << "," << CsvField(r.verified) << "\n";
    }
  } else {
    f << "{\n  \"objects\": [\n";
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const auto& r = reports[i];
      f << "    {\"kind\": \"" << (r.kind == ObjectKind::kTable ? "table" : "view")
        << "\", \"name\": " << JsonQuote(r.source_name)
        << ", \"access_name\": " << JsonQuote(r.access_name) << ", \"read\": " << r.read
        << ", \"written\": " << r.written << ", \"refused\": " << r.refused
        << ", \"seconds\": " << fmt::format("{:.3f}", r.seconds) << ", \"status\": \"" << r.status
        << "\", \"reason\": " << JsonQuote(r.reason)
        << ", \"data_file\": " << JsonQuote(r.data_file.string())
        << ", \"rejects_file\": " << JsonQuote(r.rejects_file.string())
        << ", \"transforms\": " << TransformsJson(r.transforms)
        << ", \"verified\": " << JsonQuote(r.verified) << "}" << (i + 1 < reports.size() ? "," : "")
        << "\n";
    }
    f << "  ],\n  \"plan_differences\": [";
    for (std::size_t i = 0; i < plan_differences.size(); ++i) {
      f << (i ? ", " : "") << JsonQuote(plan_differences[i]);
    }
    f << "],\n  \"renamed\": [";
    for (std::size_t i = 0; i < renames.size(); ++i) {
      f << (i ? ", " : "") << JsonQuote(renames[i]);
    }
    f << "],\n  \"timings\": {\"total\": " << fmt::format("{:.3f}", timings.total)
      << ", \"other\": " << fmt::format("{:.3f}", timings.other()) << ", \"stages\": [";
    for (std::size_t i = 0; i < timings.stages.size(); ++i) {
      const auto& s = timings.stages[i];
      f << (i ? ", " : "") << "{\"stage\": " << JsonQuote(s.name)
        << ", \"seconds\": " << fmt::format("{:.3f}", s.seconds) << ", \"count\": " << s.spans
        << "}";
    }
    f << "]}\n}\n";
  }
  return static_cast<bool>(f);
}

void PrintSummary(const std::vector<MigrationReport>& reports,
                  const std::vector<std::string>& renames) {
  std::size_t width = 6;
  for (const auto& r : reports) width = std::max(width, r.source_name.size());
  width = std::min<std::size_t>(width, 40);
  std::printf("\n%-5s %-*s %10s %10s %8s %9s  %s\n", "KIND", static_cast<int>(width), "OBJECT",
              "READ", "WRITTEN", "REFUSED", "TIME", "STATUS");
  for (const auto& r : reports) {
    std::string name = r.source_name;
    if (r.access_name != r.source_name) name += " -> " + r.access_name;
    std::printf("%-5s %-*s %10llu %10llu %8llu %8.2fs  %s%s\n",
                r.kind == ObjectKind::kTable ? "table" : "view", static_cast<int>(width),
                name.c_str(), static_cast<unsigned long long>(r.read),
                static_cast<unsigned long long>(r.written),
                static_cast<unsigned long long>(r.refused), r.seconds, r.status.c_str(),
                r.reason.empty() ? "" : (": " + r.reason).c_str());
  }
  bool files = false;
  for (const auto& r : reports) {
    if (r.data_file.empty() && r.rejects_file.empty()) continue;
    if (!files) std::printf("\nFiles:\n");
    files = true;
    if (!r.data_file.empty()) std::printf("  %s\n", r.data_file.string().c_str());
    if (!r.rejects_file.empty())
      std::printf("  %s (refused rows)\n", r.rejects_file.string().c_str());
  }
  bool changed = false;
  for (const auto& r : reports) {
    for (const TransformCount& c : r.transforms) {
      if (!changed) std::printf("\nChanged for Access:\n");
      changed = true;
      std::printf("  %s %s\n", r.source_name.c_str(), DescribeTransform(c).c_str());
    }
  }
  if (!renames.empty()) {
    std::printf("\nRenamed for Access:\n");
    for (const auto& line : renames) std::printf("  %s\n", line.c_str());
  }
  std::fflush(stdout);
}

void PrintTimings(const RunTimings& timings) {
  std::printf("\nTimings\n");
  for (const auto& s : timings.stages) {
    std::printf("  %-40s %9.3f s  (%llu)\n", s.name.c_str(), s.seconds,
                static_cast<unsigned long long>(s.spans));
  }
  std::printf("  %-40s %9.3f s\n", "other (start-up, planning, files)", timings.other());
  std::printf("  %-40s %9.3f s\n", "total", timings.total);
  std::fflush(stdout);
}

// The source URL with the user and password the options and the
// environment give.
Result<SourceUrl> SourceUrlOf(const MigrateArgs& args) {
  VELQUIN_ASSIGN_OR_RETURN(SourceUrl url, ParseSourceUrl(args.source));
  if (!args.user.empty()) url.user = args.user;
  if (!url.has_password) {
    if (!args.password.empty()) {
      url.password = args.password;
    } else if (const char* env = std::getenv("MYSQL_PWD")) {
      url.password = env;
    }
  }
  return url;
}

// The run over the source of `url`, and the tables and views given as the
// server names them. An error's message is the usage line.
struct ConnectedRun {
  std::unique_ptr<MigrationRun> run;
  ChosenObjects chosen;
};
Result<ConnectedRun> ConnectAndChoose(const SourceUrl& url, OutputLog& log,
                                      const std::vector<std::string>& tables,
                                      const std::vector<std::string>& views) {
  auto connected = MigrationRun::Connect(url, log);
  if (!connected.ok()) return connected.status().WithContext("cannot connect to the source");
  ConnectedRun out{std::move(*connected), {}};
  if (out.run->database().empty()) {
    return Status::InvalidArgument("the data source selects no database");
  }
  VELQUIN_ASSIGN_OR_RETURN(
      out.chosen, ResolveChosenObjects(out.run->source(), out.run->database(), tables, views));
  return out;
}

// Compares the file with the server, one line each on standard output.
bool VerifyOnTerminal(MigrationRun& run, const fs::path& target,
                      std::vector<MigrationReport>& reports) {
  std::printf("\nVerifying %s against the server:\n", target.string().c_str());
  const bool equal = run.Verify(reports, [](const MigrationReport& r, bool) {
    std::printf("  %s: %s\n", r.source_name.c_str(), r.verified.c_str());
  });
  std::fflush(stdout);
  return equal;
}

int RunMigrate(const MigrateArgs& args) {
  const auto run_started = std::chrono::steady_clock::now();
  OutputLog& log = OutputLog::Global();
  // From here on a stop signal ends the run with its summary.
  InstallStopSignals();
  auto usage = [&log](const std::string& message, bool to_log = true) {
    std::fprintf(stderr, "velquin migrate: %s\n", message.c_str());
    // The --log file gets the reason too; the terminal has it already.
    if (to_log && !LogFilePath().empty()) {
      std::shared_ptr<LogSink> terminal = StdoutLogSink();
      if (terminal) log.RemoveSink(terminal);
      log.Write("E::velquin migrate: " + message);
      if (terminal) log.AddSink(terminal);
    }
    return 2;
  };
  auto url = SourceUrlOf(args);
  if (!url.ok()) return usage(url.status().message());
  if (args.target.empty()) return usage("--target FILE.mdb is required");
  // A target that another program is writing is refused before anything
  // starts (a second writer would be refused later, table by table). Other
  // open errors are the migration's to report.
  if (fs::exists(args.target)) {
    auto probe = jet::Database::Open(args.target);
    if (!probe.ok() && probe.status().code() == StatusCode::kBusy) {
      return usage(probe.status().message());
    }
  }
  if (args.replace + args.append + args.resume > 1) {
    return usage("--replace, --append and --resume exclude each other");
  }
  if (!args.summary.empty() &&
      !(args.summary.ends_with(".json") || args.summary.ends_with(".csv"))) {
    return usage("--summary takes a .json or a .csv file");
  }
  // Nothing is written until every check below has passed.
  if (Status distinct = CheckOutputPaths({{"--target", args.target},
                                          {"--summary", args.summary},
                                          {"--data-dir", args.data_dir},
                                          {"--log", LogFilePath()}});
      !distinct.ok()) {
    return usage(distinct.message(), false);  // the log may be one of those files
  }
  if (!args.conditions.empty()) {
    if (Status readable = CheckConditionsFile(args.conditions); !readable.ok()) {
      return usage(readable.message());
    }
  }
  if (fs::exists(args.target) || fs::is_symlink(args.target)) {
    if (Status access = CheckExistingTarget(args.target); !access.ok()) {
      return usage(access.message());
    }
  }
  const std::vector<std::string> given_tables = SplitNameList(args.tables);
  const std::vector<std::string> given_views = SplitNameList(args.views);

  // Source.
  auto connected = ConnectAndChoose(*url, log, given_tables, given_views);
  if (!connected.ok()) return usage(connected.status().message());
  MigrationRun& run = *connected->run;
  const ChosenObjects* chosen = &connected->chosen;

  // Where the statements and data files go.
  const fs::path target = fs::absolute(args.target);
  const fs::path data_dir = args.data_dir.empty()
                                ? target.parent_path() / (target.stem().string() + ".data_cache")
                                : fs::path(args.data_dir);
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return usage("cannot create the data folder " + data_dir.string() + ": " + ec.message());

  // The progress bar, when standard output is a terminal.
  std::shared_ptr<ProgressBar> bar;
  if (isatty(fileno(stdout)) == 1) {
    std::shared_ptr<LogSink> terminal = StdoutLogSink();
    bar = std::make_shared<ProgressBar>(terminal);
    if (terminal) log.RemoveSink(terminal);
    log.AddSink(bar);
  }

  MigrationRunOptions options;
  options.target = target;
  options.data_dir = data_dir;
  if (!args.conditions.empty()) {
    options.condition_file = args.conditions;
  } else {
    std::error_code exe_ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", exe_ec);
    if (!exe_ec && fs::exists(exe.parent_path() / "Condition.cfg")) {
      options.condition_file = exe.parent_path() / "Condition.cfg";
    }
  }
  options.only_tables = chosen->tables;
  options.only_views = chosen->views;
  options.no_views = args.no_views || (!options.only_tables.empty() && options.only_views.empty());
  options.all_tables = chosen->all_tables;
  options.all_views = chosen->all_views;
  options.stop_requested = [] { return StopSignalReceived() != 0; };
  options.zero_dates = args.zero_dates == "refuse" ? ZeroDates::kRefuse : ZeroDates::kNull;
  options.data_files = args.data_files;
  options.materialize_views = args.materialize_views;
  if (bar) {
    options.rows_started = [bar](const std::string& table, uint64_t expected) {
      bar->Start(table, expected);
    };
    options.rows_progress = [bar](const std::string&, uint64_t read, uint64_t expected) {
      bar->Update(read, expected);
    };
    options.object_done = [bar] { bar->End(); };
  }
  run.Configure(std::move(options));
  // The pre-flight plan: printed and the run ends (--plan), or kept to
  // compare the run with (--plan-json). Nothing is written before it.
  std::optional<MigrationPlan> plan;
  {
    // Without --plan or --plan-json only the sizes are projected, for the check below.
    const bool whole_plan = args.plan || !args.plan_json.empty();
    auto made = run.Plan(args.plan_size_limit, !whole_plan);
    if (!made.ok()) return usage("cannot plan the run: " + made.status().message());
    plan = std::move(*made);
    if (!args.plan_json.empty()) {
      std::ofstream f(args.plan_json, std::ios::binary | std::ios::trunc);
      f << PlanJson(*plan);
      if (!f) return usage("cannot write " + args.plan_json);
    }
    if (args.plan) {
      std::printf("%s", PlanText(*plan).c_str());
      std::fflush(stdout);
      return plan->over_limit() ? 2 : 0;
    }
    if (plan->over_limit()) {
      std::printf("%s", PlanText(*plan).c_str());
      return usage("the file would pass Access's size limit; nothing was written");
    }
    if (bar) {
      uint64_t rows = 0;
      for (const PlannedTable& t : plan->tables) rows += t.rows;
      bar->SetRun(rows);
    }
    if (plan->near_limit()) {
      log.Write("E::the projected size of the file is within 10 % of Access's 2 GB limit");
    }
  }
  const bool exists = fs::exists(target);
  if (exists) {
    // Before any change: the names the run would create that the file holds.
    const ExistingTarget mode = args.resume    ? ExistingTarget::kResume
                                : args.replace ? ExistingTarget::kReplace
                                : args.append  ? ExistingTarget::kAppend
                                               : ExistingTarget::kRefuse;
    auto clashes = run.PrepareTarget(mode);
    if (!clashes.ok()) return usage(clashes.status().message());
    if (!clashes->empty()) {
      std::string list;
      for (const auto& name : *clashes) list += "\n  " + name;
      return usage(fmt::format(
          "{} already holds {} of the objects to migrate; nothing was changed:{}\n"
          "Run again with --replace to drop and recreate them, --append to add the rows "
          "to the existing tables, or --resume to go on with the run that made them.",
          target.string(), clashes->size(), list));
    }
  }

  MigrationOutcome outcome = run.Run();
  const bool forced = outcome.forced;
  if (bar) bar->End();
  std::vector<MigrationReport>& reports = outcome.reports;
  const std::vector<std::string>& renames = outcome.renames;
  std::vector<std::string> plan_differences;
  if (!args.plan_json.empty()) plan_differences = DifferencesFromPlan(*plan, reports, renames);
  if (!plan_differences.empty()) {
    std::printf("\nWhere the run differed from its plan:\n");
    for (const std::string& d : plan_differences) std::printf("  %s\n", d.c_str());
  }
  // After a whole run (not a stopped one): does the file hold what the server holds?
  bool verified = true;
  if (args.verify && !forced && !StopSignalReceived()) {
    verified = VerifyOnTerminal(run, target, reports);
  }
  RunTimings timings;
  timings.stages = run.Stages();
  timings.total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run_started).count();
  PrintSummary(reports, renames);
  if (args.timings) PrintTimings(timings);
  std::printf("Target: %s\nData files: %s\n", target.string().c_str(), data_dir.string().c_str());
  const bool summary_written =
      args.summary.empty() ||
      WriteSummaryFile(args.summary, reports, renames, timings, plan_differences);
  if (!summary_written) {
    std::fprintf(stderr, "velquin migrate: cannot write %s\n", args.summary.c_str());
  }
  if (forced) {
    // The worker still holds the file and the sessions: end here, without
    // the destructors that would wait for it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(summary_written ? StopExitCode(StopSignalReceived()) : 1);
  }
  if (!summary_written) return 1;
  if (const int signal = StopSignalReceived()) {
    RemoveStopSignals();
    return StopExitCode(signal);
  }
  RemoveStopSignals();
  bool all_ok = outcome.task_succeeded;
  if (Status logged = LogFileStatus(); !logged.ok()) {
    std::fprintf(stderr, "velquin migrate: %s (%s)\n", logged.message().c_str(),
                 LogFilePath().c_str());
    all_ok = false;
  }
  for (const auto& r : reports) all_ok = all_ok && r.ok;
  all_ok = all_ok && verified;
  if (!exists && !fs::exists(target)) return 2;  // the target could not be created
  return all_ok ? 0 : 1;
}

// velquin verify: the tables and views of a file made by an earlier run, compared with
// the server. 0 every table equal, 1 a difference or a table that could not
// be verified, 2 usage or connection errors.
int RunVerify(const MigrateArgs& args) {
  OutputLog& log = OutputLog::Global();
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velquin verify: %s\n", message.c_str());
    return 2;
  };
  auto url = SourceUrlOf(args);
  if (!url.ok()) return usage(url.status().message());
  const fs::path target = fs::absolute(args.target);
  if (!fs::exists(target)) return usage(target.string() + " does not exist");
  if (!args.conditions.empty()) {
    if (Status readable = CheckConditionsFile(args.conditions); !readable.ok()) {
      return usage(readable.message());
    }
  }
  auto connected = ConnectAndChoose(*url, log, SplitNameList(args.tables), {});
  if (!connected.ok()) return usage(connected.status().message());
  MigrationRun& run = *connected->run;
  const ChosenObjects* chosen = &connected->chosen;
  MigrationRunOptions options;
  options.target = target;
  options.condition_file = args.conditions;
  options.zero_dates = args.zero_dates == "refuse" ? ZeroDates::kRefuse : ZeroDates::kNull;
  run.Configure(std::move(options));
  std::vector<MigrationReport> reports;
  for (const std::string& t : chosen->all_tables) {
    if (!chosen->tables.empty() && !chosen->tables.count(t)) continue;
    MigrationReport r;
    r.source_name = t;
    r.status = "migrated";
    reports.push_back(std::move(r));
  }
  // The views too, unless --tables names only tables.
  for (const std::string& v : chosen->all_views) {
    if (!chosen->tables.empty()) break;
    MigrationReport r;
    r.kind = ObjectKind::kView;
    r.source_name = v;
    r.status = "migrated";
    reports.push_back(std::move(r));
  }
  return VerifyOnTerminal(run, target, reports) ? 0 : 1;
}

// The options migrate and verify share: the server, the file and the tables.
void AddSourceAndTargetOptions(CLI::App* sub, MigrateArgs& args, const std::string& target_help) {
  sub->add_option("--source", args.source,
                  "mysql://USER[:PASSWORD]@HOST[:PORT]/DATABASE or odbc:DSN")
      ->required();
  sub->add_option("--target", args.target, target_help)->required();
  sub->add_option("--user", args.user, "User name (for odbc:DSN)");
  sub->add_option("--password", args.password,
                  "Password (prefer the MYSQL_PWD environment variable)");
  sub->add_option("--tables", args.tables, "Only these tables (comma-separated)");
}

}  // namespace

void RegisterMigrateCommand(CLI::App& app) {
  {
    auto args = std::make_shared<MigrateArgs>();
    CLI::App* sub = app.add_subcommand(
        "verify", "Compare the tables of an .mdb file made by velquin migrate with the server");
    AddSourceAndTargetOptions(sub, *args, "The .mdb file");
    sub->add_option("--conditions", args->conditions,
                    "The Condition.cfg the run used (its rows only are compared)");
    sub->add_option("--zero-dates", args->zero_dates, "As the run had it: null or refuse")
        ->check(CLI::IsMember({"null", "refuse"}));
    sub->callback([args] {
      const int code = RunVerify(*args);
      std::fflush(stdout);
      std::exit(code);
    });
  }
  auto args = std::make_shared<MigrateArgs>();
  CLI::App* sub =
      app.add_subcommand("migrate", "Migrate a MySQL database into an Access .mdb file");
  sub->fallthrough();
  AddSourceAndTargetOptions(sub, *args, "The .mdb file (created when missing)");
  sub->add_option("--views", args->views, "Only these views (comma-separated)");
  sub->add_flag("--no-views", args->no_views, "Migrate no views");
  sub->add_option("--summary", args->summary, "Write the summary to FILE.json or FILE.csv");
  sub->add_option("--data-dir", args->data_dir,
                  "Folder for the statement, data and rejects files (default: beside the target)");
  sub->add_option("--conditions", args->conditions, "Condition.cfg with per-table row conditions");
  sub->add_option("--zero-dates", args->zero_dates,
                  "What a zero date (0000-00-00) becomes: null (default; NOT NULL date columns "
                  "holding one are created nullable) or refuse (the row goes to the rejects file)")
      ->check(CLI::IsMember({"null", "refuse"}));
  sub->add_flag("--materialize-views", args->materialize_views,
                "A view Access cannot express becomes a table holding its rows");
  sub->add_flag("--replace", args->replace,
                "Drop and recreate the tables and queries the target holds already");
  sub->add_flag("--plan", args->plan,
                "Print what the run will do (names, type changes, views, projected size and "
                "time) and stop before writing anything");
  sub->add_option("--plan-json", args->plan_json,
                  "Write the plan as JSON to FILE; with a run, the summary says where the run "
                  "differed from it");
  // A smaller size limit lets the tests reach it without 2 GB of data.
  sub->add_option("--plan-size-limit", args->plan_size_limit)->group("");
  sub->add_flag("--resume", args->resume,
                "Go on with a run that was stopped, killed or failed: tables it finished are "
                "kept, the others made again, then the missing relationships and views");
  sub->add_flag("--verify", args->verify,
                "After the run, compare every table in the file with the server (row counts "
                "and a checksum of each column); exit 1 on any difference");
  sub->add_flag("--append", args->append,
                "Add the rows to the tables the target holds already (same columns)");
  sub->add_flag("--data-files", args->data_files,
                "Also write each table's rows as INSERT statements into <table>.data");
  sub->add_flag("--timings", args->timings,
                "Print where the time went (catalogue queries, tables, keys, rows, "
                "relationships, views)");
  sub->callback([args] {
    // The command's exit code is the program's: 0 all migrated, 1 something
    // failed or was refused, 2 usage or connection errors.
    const int code = RunMigrate(*args);
    std::fflush(stdout);
    std::exit(code);
  });
}

}  // namespace velquin
