#include "zelk_server/zelk_handler/task.hpp"

#include <array>
#include <sstream>
#include <type_traits>

namespace zelk_server::zelk_handler::handler {
namespace {

// Writes "Name { field: value, ... }" one field at a time.
class Record {
public:
    Record(std::ostringstream& out, std::string_view name) : out_(out) { out_ << name; }
    ~Record() { out_ << (first_ ? "" : " }"); }

    template <class V>
    Record& field(std::string_view name, const V& value) {
        out_ << (first_ ? " { " : ", ") << name << ": ";
        first_ = false;
        write(value);
        return *this;
    }

private:
    void write(const ZelkAddr& addr) { out_ << addr; }
    void write(MemType mem) { out_ << zelk::codec::debug_name(mem); }
    void write(StopCondition condition) { out_ << debug_name(condition); }
    void write(const ParamRange& range) { out_ << "ParamRange { start: " << range.start << ", end: " << range.end << " }"; }
    void write(bool value) { out_ << (value ? "true" : "false"); }
    void write(std::uint8_t value) { out_ << static_cast<unsigned>(value); }
    void write(std::uint16_t value) { out_ << value; }
    template <class V>
    void write(const std::vector<V>& values) {
        out_ << '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            out_ << (i ? ", " : "");
            write(values[i]);
        }
        out_ << ']';
    }
    // The reply channel is opaque in logs.
    template <class V>
    void write(const oneshot::Sender<V>&) {
        out_ << "Sender { .. }";
    }

    std::ostringstream& out_;
    bool first_ = true;
};

void write_task(std::ostringstream& out, const GeneralMessage& t) {
    Record(out, "GeneralMessage").field("message", t.message).field("expect_reply", t.expect_reply).field("tx", t.tx);
}
void write_task(std::ostringstream& out, const Disconnect&) { out << "Disconnect"; }
void write_task(std::ostringstream& out, const TypeEnquire& t) {
    Record(out, "TypeEnquire").field("zelk_addr", t.zelk_addr).field("tx", t.tx);
}
void write_task(std::ostringstream& out, const ExtendedEnquire& t) {
    Record(out, "ExtendedEnquire").field("zelk_addr", t.zelk_addr).field("tx", t.tx);
}
void write_task(std::ostringstream& out, const ReadParam& t) {
    Record(out, "ReadParam")
        .field("zelk_addr", t.zelk_addr)
        .field("mem_type", t.mem_type)
        .field("param", t.param)
        .field("tx", t.tx);
}
void write_task(std::ostringstream& out, const ReadParamRange& t) {
    Record(out, "ReadParamRange")
        .field("zelk_addr", t.zelk_addr)
        .field("mem_type", t.mem_type)
        .field("param_range", t.param_range)
        .field("stop_condition", t.stop_condition)
        .field("tx", t.tx);
}
void write_task(std::ostringstream& out, const WriteParam& t) {
    Record(out, "WriteParam")
        .field("zelk_addr", t.zelk_addr)
        .field("mem_type", t.mem_type)
        .field("param", t.param)
        .field("data", t.data)
        .field("tx", t.tx);
}
void write_task(std::ostringstream& out, const WriteParamBit& t) {
    Record(out, "WriteParamBit")
        .field("zelk_addr", t.zelk_addr)
        .field("mem_type", t.mem_type)
        .field("param", t.param)
        .field("bit", t.bit)
        .field("data", t.data)
        .field("tx", t.tx);
}
void write_task(std::ostringstream& out, const WriteParamRange& t) {
    Record(out, "WriteParamRange")
        .field("zelk_addr", t.zelk_addr)
        .field("mem_type", t.mem_type)
        .field("param_range", t.param_range)
        .field("data", t.data)
        .field("tx", t.tx);
}
void write_task(std::ostringstream& out, const GetCentralUnit& t) { Record(out, "GetCentralUnit").field("tx", t.tx); }

void write_task(std::ostringstream& out, const ModuleTask& task) {
    std::visit([&](const auto& op) { write_task(out, op); }, task);
}

void write_task(std::ostringstream& out, const TypeEnquireCentral& t) {
    Record(out, "TypeEnquireCentral").field("tx", t.tx);
}
void write_task(std::ostringstream& out, const ReadCentralParam& t) {
    Record(out, "ReadCentralParam").field("mem_type", t.mem_type).field("param", t.param).field("tx", t.tx);
}
void write_task(std::ostringstream& out, const ReadCentralParamRange& t) {
    Record(out, "ReadCentralParamRange")
        .field("mem_type", t.mem_type)
        .field("param_range", t.param_range)
        .field("stop_condition", t.stop_condition)
        .field("tx", t.tx);
}
void write_task(std::ostringstream& out, const WriteCentralParam& t) {
    Record(out, "WriteCentralParam")
        .field("mem_type", t.mem_type)
        .field("param", t.param)
        .field("data", t.data)
        .field("tx", t.tx);
}
void write_task(std::ostringstream& out, const WriteCentralParamBit& t) {
    Record(out, "WriteCentralParamBit")
        .field("mem_type", t.mem_type)
        .field("param", t.param)
        .field("bit", t.bit)
        .field("data", t.data)
        .field("tx", t.tx);
}
void write_task(std::ostringstream& out, const WriteCentralParamRange& t) {
    Record(out, "WriteCentralParamRange")
        .field("mem_type", t.mem_type)
        .field("param_range", t.param_range)
        .field("data", t.data)
        .field("tx", t.tx);
}
void write_task(std::ostringstream& out, const ReadBusStatus& t) { Record(out, "ReadBusStatus").field("tx", t.tx); }
void write_task(std::ostringstream& out, const ScanCentralUnitZelkAddr& t) {
    Record(out, "ScanCentralUnitZelkAddr").field("zelk_addr", t.zelk_addr).field("tx", t.tx);
}

void write_task(std::ostringstream& out, const Task& task) {
    std::visit(
        [&]<class Op>(const Op& op) {
            if constexpr (std::is_same_v<Op, ModuleTask>) {
                out << "ModuleTask(";
                write_task(out, op);
                out << ')';
            } else {
                write_task(out, op);
            }
        },
        task);
}

template <class T>
std::string to_debug(const T& task) {
    std::ostringstream out;
    write_task(out, task);
    return out.str();
}

template <class T>
std::string optional_to_debug(const std::optional<T>& task) {
    return task ? "Some(" + to_debug(*task) + ")" : "None";
}

}  // namespace

std::string_view variant_name(const ModuleTask& task) {
    static constexpr std::array<std::string_view, std::variant_size_v<ModuleTask::variant>> names{
        "GeneralMessage", "Disconnect",   "TypeEnquire",  "ExtendedEnquire",  "ReadParam",
        "ReadParamRange", "WriteParam",   "WriteParamBit", "WriteParamRange", "GetCentralUnit",
    };
    return names[task.index()];
}

std::string_view variant_name(const Task& task) {
    static constexpr std::array<std::string_view, std::variant_size_v<Task::variant>> names{
        "ModuleTask",         "TypeEnquireCentral",     "ReadCentralParam",
        "ReadCentralParamRange", "WriteCentralParam",   "WriteCentralParamBit",
        "WriteCentralParamRange", "ReadBusStatus",      "ScanCentralUnitZelkAddr",
    };
    return names[task.index()];
}

std::string debug_string(const ModuleTask& task) { return to_debug(task); }
std::string debug_string(const Task& task) { return to_debug(task); }
std::string debug_string(const std::optional<ModuleTask>& task) { return optional_to_debug(task); }
std::string debug_string(const std::optional<Task>& task) { return optional_to_debug(task); }

std::string_view debug_name(StopCondition condition) {
    return condition == StopCondition::None ? "None" : "NullByte";
}

}  // namespace zelk_server::zelk_handler::handler
