#include "python/model_files.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/file_layout.h"
#include "core/shared_row.h"
#include "core/term_input.h"
#include "python/to_python.h"

namespace rankvale::python {

namespace {

template <class T>
T steal(PyObject* o) {
  return py::reinterpret_steal<T>(check(o));
}

// The host's modules, imported at every call: the host may have replaced them since.
struct Host {
  py::module_ pickle;
  py::module_ builtins;
};

Host import_host() { return Host{py::module_::import("pickle"), py::module_::import("builtins")}; }

// The host's cyclic collector stays off while a call builds, writes or reads a file's
// objects: they hold no cycles that the call leaves behind, and every collection would walk
// all their entries (tens of millions of list items). Its state is restored on every path.
class CollectorPause {
 public:
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
#if PY_VERSION_HEX >= 0x030A0000
  CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
#else
  CollectorPause() : gc_(py::module_::import("gc")) {
    was_enabled_ = gc_.attr("isenabled")().cast<bool>();
    if (was_enabled_) gc_.attr("disable")();
  }
  ~CollectorPause() {
    if (!was_enabled_) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* done = PyObject_CallMethod(gc_.ptr(), "enable", nullptr);
    if (done == nullptr) PyErr_Clear();
    Py_XDECREF(done);
    PyErr_Restore(type, value, traceback);
  }

 private:
  py::module_ gc_;
#endif
  bool was_enabled_;
};

// Runs `body`, then closes the file. When `body` fails the file is closed all the same and
// body's error is raised, not one from close.
template <class Body>
void with_file(const py::object& file, Body&& body) {
  try {
    body();
  } catch (...) {
    try {
      file.attr("close")();
    } catch (py::error_already_set&) {
    }
    throw;
  }
  file.attr("close")();
}

void write_pickle(const Host& host, const py::object& path, const py::object& contents) {
  py::object file = host.builtins.attr("open")(path, "wb");
  with_file(file, [&] { host.pickle.attr("dump")(contents, file); });
}

// A subclass of the host's Unpickler whose find_class refuses every global, so a stream
// can build only the values it encodes directly and never names a callable to run. Made
// per call, from the pickle module of that call.
py::object restricted_unpickler(const py::module_& pickle) {
  py::object error = pickle.attr("UnpicklingError");
  py::cpp_function refuse([error](py::args args) -> py::object {
    const py::str what(py::str(".").attr("join")(args));
    PyErr_Format(error.ptr(), "global '%U' is forbidden", what.ptr());
    throw py::error_already_set();
  });
  py::dict body;
  body["find_class"] = py::staticmethod(refuse);
  body["__slots__"] = py::tuple();
  body["__module__"] = py::str("rankvale");
  return steal<py::object>(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type),
                                                 "s(O)O", "RestrictedUnpickler",
                                                 pickle.attr("Unpickler").ptr(), body.ptr()));
}

// The one object the file holds, as a dict (the host's dict() of it when it is not one).
// The file is closed before the caller reads any key.
py::dict read_pickle(const Host& host, const py::object& path) {
  py::object file = host.builtins.attr("open")(path, "rb");
  py::object result;
  with_file(file, [&] {
    py::object unpickler = restricted_unpickler(host.pickle)(file);
    result = unpickler.attr("load")();
    if (!PyDict_Check(result.ptr()))
      result = steal<py::object>(PyObject_CallFunctionObjArgs(
          reinterpret_cast<PyObject*>(&PyDict_Type), result.ptr(), nullptr));
  });
  return py::reinterpret_steal<py::dict>(result.release());
}

py::object item(const py::dict& contents, const char* key) {
  return steal<py::object>(PyObject_GetItem(contents.ptr(), py::str(key).ptr()));
}

// The value under `key`, taken out of the dict: a value that nothing else refers to may then
// be consumed while it is converted.
py::object take_item(const py::dict& contents, const char* key) {
  const py::str name(key);
  auto value = steal<py::object>(PyObject_GetItem(contents.ptr(), name.ptr()));
  if (PyDict_DelItem(contents.ptr(), name.ptr()) != 0) throw py::error_already_set();
  return value;
}

// --- saving: one host value per field kind ---

py::object write_value(const Vocabulary&, double v) {
  return steal<py::object>(PyFloat_FromDouble(v));
}
py::object write_value(const Vocabulary&, uint64_t v) {
  return steal<py::object>(PyLong_FromUnsignedLongLong(v));
}
py::object write_value(const Vocabulary&, uint32_t v) {
  return steal<py::object>(PyLong_FromUnsignedLong(v));
}
py::object write_value(const Vocabulary&, const std::vector<uint64_t>& v) { return int_list(v); }
py::object write_value(const Vocabulary&, const std::vector<double>& v) { return float_list(v); }
py::object write_value(const Vocabulary& vocab, const DocTerms& v) {
  return doc_term_counts(vocab, v);
}
py::object write_value(const Vocabulary& vocab, const TermTable<double>& v) {
  return term_values(vocab, v);
}
py::object write_value(const Vocabulary& vocab, const TermTable<ScoreColumn>& v) {
  return term_columns(vocab, v);
}
// The per-field lists of BM25F.
template <class T>
py::object write_value(const Vocabulary& vocab, const std::vector<T>& items) {
  py::list out(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i),
                    write_value(vocab, items[i]).release().ptr());
  return std::move(out);
}

// --- loading: each kind converted into a fresh value; false when the value does not fit ---

// A handful of lists settle the shared row: enough for a clear majority per document.
constexpr Py_ssize_t kRowVoters = 64;

bool read_value(PyObject* o, double& out, Vocabulary&) { return to_double(o, out); }
bool read_value(PyObject* o, uint64_t& out, Vocabulary&) { return to_u64(o, out); }
bool read_value(PyObject* o, uint32_t& out, Vocabulary&) {
  uint64_t v;
  if (!to_u64(o, v) || v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}
bool read_value(PyObject* o, std::vector<double>& out, Vocabulary&) { return load_doubles(o, out); }
bool read_value(PyObject* o, DocTerms& out, Vocabulary& vocab) {
  DocTermCounts counts;
  if (!load_doc_term_counts(o, counts)) return false;
  out = intern_doc_terms(vocab, counts);
  return true;
}
bool read_value(PyObject* o, TermTable<double>& out, Vocabulary& vocab) {
  TermValues values;
  if (!load_term_values(o, values)) return false;
  out = intern_values(vocab, values);
  return true;
}
bool read_value(PyObject* o, TermTable<ScoreColumn>& out, Vocabulary& vocab) {
  if (!PyDict_Check(o)) return false;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  std::vector<double> dense;
  // First a sample of the lists votes for the row that they share (see core/shared_row.h).
  std::optional<SharedRow> row;
  const Py_ssize_t step = std::max<Py_ssize_t>(1, (PyDict_Size(o) + kRowVoters - 1) / kRowVoters);
  for (Py_ssize_t i = 0; PyDict_Next(o, &pos, &key, &value); ++i) {
    if (i % step != 0) continue;
    if (!load_doubles(value, dense)) return false;
    if (!row) row.emplace(dense.size());
    if (dense.size() == row->length()) row->vote(dense.data());
  }
  if (!row) row.emplace(0);
  row->finish();

  // A dict that nothing else refers to loses each list once it is converted: freeing the
  // floats while they are still in cache costs a fraction of freeing them all at the end.
  const bool sole_reference = Py_REFCNT(o) == 1;
  TermColumns columns;
  columns.reserve(static_cast<size_t>(PyDict_Size(o)));
  pos = 0;
  while (PyDict_Next(o, &pos, &key, &value)) {
    // Held: converting an element may run code that removes the entry.
    const auto held_key = py::reinterpret_borrow<py::object>(key);
    const char* data;
    Py_ssize_t size;
    if (!token_bytes(key, data, size)) return false;
    std::string term(data, static_cast<size_t>(size));
    if (!load_doubles(value, dense)) return false;
    columns.emplace_back(std::move(term), row->column(dense.data(), dense.size()));
    // Replacing a value keeps the dict's keys, so the iteration stays valid.
    if (sole_reference && PyDict_SetItem(o, key, Py_None) != 0) throw py::error_already_set();
  }
  out = intern_columns(vocab, std::move(columns));
  return true;
}
// Lists of lengths, and the per-field lists of BM25F.
template <class T>
bool read_value(PyObject* o, std::vector<T>& out, Vocabulary& vocab) {
  FastSequence items;
  if (!items.load(o)) return false;
  std::vector<T> result;
  result.reserve(static_cast<size_t>(items.size()));
  for (Py_ssize_t i = 0; i < items.size(); ++i) {
    // Held: converting it may run code that changes the sequence.
    const auto element = py::reinterpret_borrow<py::object>(items[i]);
    T item{};
    if (!read_value(element.ptr(), item, vocab)) return false;
    result.push_back(std::move(item));
  }
  out = std::move(result);
  return true;
}

// The native form each kind stands for, named in cast errors.
template <class T>
const char* native_name() {
  if constexpr (std::is_same_v<T, double>) return "double";
  if constexpr (std::is_same_v<T, uint64_t>) return "uint64_t";
  if constexpr (std::is_same_v<T, uint32_t>) return "uint32_t";
  if constexpr (std::is_same_v<T, std::vector<uint64_t>>) return "std::vector<uint64_t>";
  if constexpr (std::is_same_v<T, std::vector<double>>) return "std::vector<double>";
  if constexpr (std::is_same_v<T, DocTerms>)
    return "std::vector<std::unordered_map<std::string, uint64_t>>";
  if constexpr (std::is_same_v<T, TermTable<double>>)
    return "std::unordered_map<std::string, double>";
  if constexpr (std::is_same_v<T, TermTable<ScoreColumn>>)
    return "std::unordered_map<std::string, std::vector<double>>";
  if constexpr (std::is_same_v<T, std::vector<std::vector<uint64_t>>>)
    return "std::vector<std::vector<uint64_t>>";
  if constexpr (std::is_same_v<T, std::vector<DocTerms>>)
    return "std::vector<std::vector<std::unordered_map<std::string, uint64_t>>>";
  if constexpr (std::is_same_v<T, std::vector<TermTable<double>>>)
    return "std::vector<std::unordered_map<std::string, double>>";
}

// The binding layer's cast error, naming the type of the whole value under the key.
[[noreturn]] void cast_failure(PyObject* value, const char* native) {
  const std::string type = py::str(reinterpret_cast<PyObject*>(Py_TYPE(value)));
  throw py::cast_error("Unable to cast Python instance of type " + type + " to C++ type '" +
                       native + "'");
}

template <class Variant>
struct ValuesOf;
template <class... Fields>
struct ValuesOf<std::variant<Fields...>> {
  using type = std::variant<std::remove_pointer_t<Fields>...>;
};
using FileValue = ValuesOf<FileField>::type;

FileValue read_field(PyObject* value, const FileField& field, Vocabulary& vocab) {
  return std::visit(
      [&](auto* target) -> FileValue {
        using T = std::remove_pointer_t<decltype(target)>;
        T fresh{};
        if (!read_value(value, fresh, vocab)) cast_failure(value, native_name<T>());
        return FileValue(std::in_place_type<T>, std::move(fresh));
      },
      field);
}

// True when `vocab` begins with the `count` terms that `prefix` holds, and only those.
bool starts_with(const Vocabulary& vocab, const Vocabulary& prefix, size_t count) {
  if (prefix.size() != count || vocab.size() < count) return false;
  for (size_t id = 0; id < count; ++id)
    if (vocab.term(static_cast<TermId>(id)) != prefix.term(static_cast<TermId>(id))) return false;
  return true;
}

}  // namespace

void save_model(Base& model, const std::string& filepath) {
  const FileLayout layout = model.file_layout();
  if (layout.write.empty()) return;
  const CollectorPause pause;
  const py::object path = text(filepath);
  const Host host = import_host();
  // Everything is converted before the file is opened: a failure leaves it untouched.
  py::dict contents;
  for (const FileKey& key : layout.write) {
    const py::object value =
        std::visit([&](auto* field) { return write_value(model.vocab, *field); }, key.field);
    if (PyDict_SetItem(contents.ptr(), py::str(key.name).ptr(), value.ptr()) != 0)
      throw py::error_already_set();
  }
  write_pickle(host, path, contents);
}

void load_model(Base& model, const std::string& filepath) {
  const FileLayout layout = model.file_layout();
  if (layout.read.empty()) return;
  const CollectorPause pause;
  const py::object path = text(filepath);
  const Host host = import_host();
  const py::dict contents = read_pickle(host, path);

  // Every key is looked up and converted before any field changes. Terms are interned
  // into a vocabulary of the load's own, which replaces the model's only at the end.
  Vocabulary vocab = layout.replaces_every_term_table ? Vocabulary() : model.vocab;
  const size_t kept_terms = vocab.size();
  std::vector<FileValue> staged;
  staged.reserve(layout.read.size());
  for (const FileKey& key : layout.read)
    staged.push_back(read_field(take_item(contents, key.name).ptr(), key.field, vocab));
  // A conversion may run the caller's code (a replaced pickle module hands over any object),
  // and that code may change this very model. The tables the file leaves out keep their
  // term ids, so the model's vocabulary must still be the one copied above.
  if (!layout.replaces_every_term_table && !starts_with(vocab, model.vocab, kept_terms))
    throw std::runtime_error("The model changed while it was being loaded.");

  for (size_t i = 0; i < staged.size(); ++i) {
    std::visit(
        [&](auto* field) {
          using T = std::remove_pointer_t<decltype(field)>;
          *field = std::move(std::get<T>(staged[i]));
        },
        layout.read[i].field);
  }
  model.vocab = std::move(vocab);
}

void save_corpus(const std::string& filepath, const TextList& corpus) {
  const CollectorPause pause;
  const py::object path = text(filepath);
  const Host host = import_host();
  py::list texts(corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) {
    PyObject* o = corpus.items[static_cast<Py_ssize_t>(i)];
    PyObject* copy;
    if (PyUnicode_CheckExact(o)) {
      Py_INCREF(o);  // immutable: the object is its own copy
      copy = o;
    } else if (PyUnicode_Check(o)) {
      copy = check(PyUnicode_FromObject(o));
    } else {
      copy = check(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o), "strict"));
    }
    PyList_SET_ITEM(texts.ptr(), static_cast<Py_ssize_t>(i), copy);
  }
  py::dict contents;
  if (PyDict_SetItem(contents.ptr(), py::str("corpus").ptr(), texts.ptr()) != 0)
    throw py::error_already_set();
  write_pickle(host, path, contents);
}

py::list load_corpus(const std::string& filepath) {
  const CollectorPause pause;
  const py::object path = text(filepath);
  const Host host = import_host();
  const py::dict contents = read_pickle(host, path);
  py::object value = item(contents, "corpus");
  if (PyList_Check(value.ptr())) return py::reinterpret_steal<py::list>(value.release());
  return steal<py::list>(PySequence_List(value.ptr()));
}

}  // namespace rankvale::python
