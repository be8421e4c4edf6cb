#include "cli/migrate_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/db_session_handle.h"
#include "app/main_controller.h"
#include "app/pipeline_operations.h"
#include "app/source_url.h"
#include "cli/log_options.h"
#include "cli/progress_bar.h"
#include "cli/target_database.h"
#include "db/source_connection.h"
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
};

std::set<std::string> SplitList(const std::string& list) {
  std::set<std::string> out;
  std::string item;
  std::stringstream in(list);
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.insert(item);
  }
  return out;
}

std::atomic<RunState*> g_run_state{nullptr};
extern "C" void OnInterrupt(int) {
  if (RunState* s = g_run_state.load()) s->Store(RunStateValue::kStopRequested);
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out += c;
    }
  }
  return out + "\"";
}

bool WriteSummaryFile(const std::string& path, const std::vector<MigrationReport>& reports,
                      const std::vector<std::string>& renames) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  const bool csv = path.size() >= 4 && path.substr(path.size() - 4) == ".csv";
  if (csv) {
    f << "kind,name,access_name,read,written,refused,seconds,status,reason,data_file,rejects_"
         "file\n";
    for (const auto& r : reports) {
      f << (r.kind == ObjectKind::kTable ? "table" : "view") << "," << CsvField(r.source_name)
        << "," << CsvField(r.access_name) << "," << r.read << "," << r.written << "," << r.refused
        << "," << fmt::format("{:.3f}", r.seconds) << "," << r.status << "," << CsvField(r.reason)
        << "," << CsvField(r.data_file.string()) << "," << CsvField(r.rejects_file.string())
        << "\n";
    }
  } else {
    f << "{\n  \"objects\": [\n";
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const auto& r = reports[i];
      f << "    {\"kind\": \"" << (r.kind == ObjectKind::kTable ? "table" : "view")
        << "\", \"name\": " << JsonString(r.source_name)
        << ", \"access_name\": " << JsonString(r.access_name) << ", \"read\": " << r.read
        << ", \"written\": " << r.written << ", \"refused\": " << r.refused
        << ", \"seconds\": " << fmt::format("{:.3f}", r.seconds) << ", \"status\": \"" << r.status
        << "\", \"reason\": " << JsonString(r.reason)
        << ", \"data_file\": " << JsonString(r.data_file.string())
        << ", \"rejects_file\": " << JsonString(r.rejects_file.string()) << "}"
        << (i + 1 < reports.size() ? "," : "") << "\n";
    }
    f << "  ],\n  \"renamed\": [";
    for (std::size_t i = 0; i < renames.size(); ++i) {
      f << (i ? ", " : "") << JsonString(renames[i]);
    }
    f << "]\n}\n";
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
  if (!renames.empty()) {
    std::printf("\nRenamed for Access:\n");
    for (const auto& line : renames) std::printf("  %s\n", line.c_str());
  }
  std::fflush(stdout);
}

int RunMigrate(const MigrateArgs& args) {
  OutputLog& log = OutputLog::Global();
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velquin migrate: %s\n", message.c_str());
    return 2;
  };
  auto url = ParseSourceUrl(args.source);
  if (!url.ok()) return usage(url.status().message());
  if (!args.user.empty()) url->user = args.user;
  if (!url->has_password) {
    if (!args.password.empty()) {
      url->password = args.password;
    } else if (const char* env = std::getenv("MYSQL_PWD")) {
      url->password = env;
    }
  }
  if (args.target.empty()) return usage("--target FILE.mdb is required");
  if (!args.summary.empty() &&
      !(args.summary.ends_with(".json") || args.summary.ends_with(".csv"))) {
    return usage("--summary takes a .json or a .csv file");
  }

  // Source.
  ConnectionDescriptor descriptor = SourceDescriptor(*url);
  SourceConnectResult connected =
      ConnectSource(descriptor, [&log](const std::string& line) { log.Write(line); });
  if (!connected.session) {
    std::string why = connected.status.message();
    // The driver search hides the server's own answer (a wrong password, an
    // unknown database): ask the first MySQL driver once more for it.
    const std::string driver = FindMySqlOdbcDriver(1);
    auto braced = [](const std::string& v) {
      std::string out = "{";
      for (char c : v) out += c == '}' ? std::string("}}") : std::string(1, c);
      return out + "}";
    };
    if (!url->odbc && !driver.empty()) {
      auto direct = OdbcSession::Connect(
          "DRIVER=" + braced(driver) + ";SERVER=" + braced(url->host) + ";PORT=" + url->port +
          ";UID=" + braced(url->user) + ";PWD=" + braced(url->password) + ";CHARSET=utf8mb4;");
      if (!direct.ok()) why = direct.status().message();
    }
    return usage("cannot connect to the source: " + why);
  }
  std::string database = url->database;
  if (database.empty()) {
    auto current = connected.session->CurrentCatalog();
    if (current.ok()) database = *current;
    if (database.empty()) return usage("the data source selects no database");
  }

  // Where the statements and data files go.
  const fs::path target = fs::absolute(args.target);
  const fs::path data_dir = args.data_dir.empty()
                                ? target.parent_path() / (target.stem().string() + ".data_cache")
                                : fs::path(args.data_dir);
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return usage("cannot create the data folder " + data_dir.string() + ": " + ec.message());

  MainControllerOptions controller_options;
  controller_options.timings.pass_interval = std::chrono::milliseconds(100);
  controller_options.timings.routine_wait = std::chrono::milliseconds(0);
  controller_options.timings.thread_start_wait = std::chrono::milliseconds(0);
  controller_options.timings.start_worker_wait = std::chrono::milliseconds(0);
  MainController controller(log, controller_options);
  controller.descriptor(Side::kSource) = descriptor;
  controller.descriptor(Side::kTarget).dbms_name = "MS Jet";
  controller.session(Side::kSource)
      .Set(std::make_shared<DbSessionHandle>(std::move(connected.session)));

  // The progress bar, when standard output is a terminal.
  std::shared_ptr<ProgressBar> bar;
  if (isatty(fileno(stdout)) == 1) {
    std::shared_ptr<LogSink> terminal = StdoutLogSink();
    bar = std::make_shared<ProgressBar>(terminal);
    if (terminal) log.RemoveSink(terminal);
    log.AddSink(bar);
  }

  PipelineSettings settings;
  settings.data_dir = data_dir;
  if (!args.conditions.empty()) {
    settings.condition_file = args.conditions;
  } else {
    std::error_code exe_ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", exe_ec);
    if (!exe_ec && fs::exists(exe.parent_path() / "Condition.cfg")) {
      settings.condition_file = exe.parent_path() / "Condition.cfg";
    }
  }
  settings.only_tables = SplitList(args.tables);
  settings.only_views = SplitList(args.views);
  settings.no_views =
      args.no_views || (!settings.only_tables.empty() && settings.only_views.empty());
  settings.inserter_factory = TargetRowInserterFactory();
  if (bar) {
    settings.rows_started = [bar](const std::string& table, uint64_t expected) {
      bar->Start(table, expected);
    };
    settings.rows_progress = [bar](const std::string&, uint64_t read, uint64_t expected) {
      bar->Update(read, expected);
    };
    settings.object_done = [bar](const MigrationReport&) { bar->End(); };
  }
  auto ops = std::make_shared<PipelineOperations>(controller, settings, OpenTargetDatabase);
  controller.SetTaskOperations(ops);

  const bool exists = fs::exists(target);
  MigrationTaskNames names;
  names.source_database = database;
  names.target_database = target.string();
  g_run_state = &controller.run_state();
  std::signal(SIGINT, OnInterrupt);
  const TaskId id = controller.AppendMigrationTask(
      exists ? TaskKind::kConvertDatabase : TaskKind::kCloneDatabase, names);
  while (!controller.worker().WaitUntilIdle(std::chrono::milliseconds(500))) {
  }
  std::signal(SIGINT, SIG_DFL);
  g_run_state = nullptr;
  if (bar) bar->End();

  const auto record = controller.queue().Find(id);
  const auto reports = ops->pipeline().Reports();
  const auto renames = ops->pipeline().RenameLines();
  PrintSummary(reports, renames);
  std::printf("Target: %s\nData files: %s\n", target.string().c_str(), data_dir.string().c_str());
  if (!args.summary.empty() && !WriteSummaryFile(args.summary, reports, renames)) {
    std::fprintf(stderr, "velquin migrate: cannot write %s\n", args.summary.c_str());
    return 1;
  }
  bool all_ok = record && record->status == TaskStatus::kSucceeded;
  for (const auto& r : reports) all_ok = all_ok && r.ok;
  if (!exists && !fs::exists(target)) return 2;  // the target could not be created
  return all_ok ? 0 : 1;
}

}  // namespace

void RegisterMigrateCommand(CLI::App& app) {
  auto args = std::make_shared<MigrateArgs>();
  CLI::App* sub =
      app.add_subcommand("migrate", "Migrate a MySQL database into an Access .mdb file");
  sub->fallthrough();
  sub->add_option("--source", args->source,
                  "mysql://USER[:PASSWORD]@HOST[:PORT]/DATABASE or odbc:DSN")
      ->required();
  sub->add_option("--target", args->target, "The .mdb file (created when missing)")->required();
  sub->add_option("--user", args->user, "User name (for odbc:DSN)");
  sub->add_option("--password", args->password,
                  "Password (prefer the MYSQL_PWD environment variable)");
  sub->add_option("--tables", args->tables, "Only these tables (comma-separated)");
  sub->add_option("--views", args->views, "Only these views (comma-separated)");
  sub->add_flag("--no-views", args->no_views, "Migrate no views");
  sub->add_option("--summary", args->summary, "Write the summary to FILE.json or FILE.csv");
  sub->add_option("--data-dir", args->data_dir,
                  "Folder for the statement, data and rejects files (default: beside the target)");
  sub->add_option("--conditions", args->conditions, "Condition.cfg with per-table row conditions");
  sub->callback([args] {
    // The command's exit code is the program's: 0 all migrated, 1 something
    // failed or was refused, 2 usage or connection errors.
    const int code = RunMigrate(*args);
    std::fflush(stdout);
    std::exit(code);
  });
}

}  // namespace velquin
