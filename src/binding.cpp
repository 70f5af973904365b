// The module: class registration only. Conversions live in python/, arithmetic in core/ and
// model/.
#include <pybind11/pybind11.h>

#include "core/term_input.h"
#include "model/base.h"
#include "model/bm11.h"
#include "model/bm15.h"
#include "model/bm25.h"
#include "model/bm25f.h"
#include "model/bm25l.h"
#include "model/bm25plus.h"
#include "model/bm25t.h"
#include "model/tfidf.h"
#include "python/casters.h"
#include "python/construction.h"
#include "python/field_corpus.h"
#include "python/model_files.h"
#include "python/queries.h"
#include "python/scalars.h"
#include "python/to_python.h"

namespace py = pybind11;
using namespace rankvale;
using namespace rankvale::python;

namespace {

// A read/write float attribute.
template <class Class, class... Parents>
void float_attribute(py::class_<Class, Parents...>& cls, const char* name, double Class::*field) {
  // The getter returns the member wrapped in Float and the setter stores the argument's `value`.
  // The member pointer is captured by value, so one helper serves any double member of any bound
  // class.
  cls.def_property(
      name, [field](const Class& m) { return Float{m.*field}; },
      [field](Class& m, Float v) { m.*field = v.value; });
}

// A read/write list[float] attribute.
template <class Class, class... Parents>
void float_list_attribute(py::class_<Class, Parents...>& cls, const char* name,
                          std::vector<double> Class::*field) {
  // This works like float_attribute for a vector of doubles. The setter receives its FloatList by
  // value, so it moves that copy's vector into the member instead of copying it a second time.
  cls.def_property(
      name, [field](const Class& m) { return FloatList{m.*field}; },
      [field](Class& m, FloatList v) { m.*field = std::move(v.value); });
}

// save_model and load_model as methods of Class, so that signatures name its own type.
template <class Class>
void save_model_method(Class& model, const std::string& filepath) {
  save_model(model, filepath);
}
template <class Class>
void load_model_method(Class& model, const std::string& filepath) {
  load_model(model, filepath);
}

// The getter converts the term-keyed table with term_values against the model's vocab. The setter
// builds a new table with intern_values against that same vocab before it replaces the member, so
// Class needs a `vocab` member that both calls accept.
template <class Class, class... Parents>
void term_values_attribute(py::class_<Class, Parents...>& cls, const char* name,
                           TermTable<double> Class::*field) {
  cls.def_property(
      name, [field](const Class& m) { return term_values(m.vocab, m.*field); },
      [field](Class& m, const TermValues& v) { m.*field = intern_values(m.vocab, v); });
}

}  // namespace

// Base is registered first because every py::class_ below names it as a parent, and pybind11
// requires a parent to be registered before its subclasses.
PYBIND11_MODULE(rankvale, m) {
  // Base is kept in a variable because its attributes are added by separate def_property calls
  // after the method chain.
  py::class_<Base> base(m, "Base");
  // Scalar arguments arrive as Int or Float and are unwrapped through `value` before each call.
  // get_topk and get_topk_docs both default n to 5.
  base.def(py::init<>())
      .def("init", &Base::init, "Initialize the corpus", py::arg("corpus"))
      .def("set_idf", &Base::set_idf, "Calculate the IDF values")
      .def("get_scores", &get_scores, "Get scores for queries", py::arg("queries"))
      .def(
          "get_topk",
          [](const Base& b, const TokenBatch& queries, Int n) { return get_topk(b, queries, n.value); },
          "Get top-k scores and indices", py::arg("queries"), py::arg("n") = Int{5})
      .def(
          "get_topk_docs",
          [](const Base& b, const TokenBatch& queries, const TextList& docs, Int n) {
            return get_topk_docs(b, queries, docs, n.value);
          },
          "Get top-k documents", py::arg("queries"), py::arg("docs"), py::arg("n") = Int{5})
      .def(
          "save_corpus",
          [](const Base&, const std::string& filepath, const TextList& corpus) {
            // The instance is ignored here. save_corpus and load_corpus use only the path and,
            // when saving, the list passed in.
            save_corpus(filepath, corpus);
          },
          "Save a corpus", py::arg("filepath"), py::arg("corpus"))
      .def(
          "load_corpus",
          [](const Base&, const std::string& filepath) { return load_corpus(filepath); },
          "Load a corpus", py::arg("filepath"))
      .def(
          "set_tf", [](Base& b, Float k, Float bb) { b.set_tf(k.value, bb.value); },
          "Set term frequency values", py::arg("k"), py::arg("b"))
      .def(
          "set_model",
          [](Base& b, const TokenBatch& corpus, Float k, Float bb) {
            // Base's set_model takes k and b with no defaults, unlike the derived classes'
            // versions.
            b.set_model(corpus, k.value, bb.value);
          },
          "Set a model", py::arg("corpus"), py::arg("k"), py::arg("b"))
      .def("save_model", &save_model_method<Base>, "Save a model", py::arg("filepath"))
      .def("load_model", &load_model_method<Base>, "Load a model", py::arg("filepath"));
  // doc_n is reached through a pointer on both sides, so the setter writes into the existing
  // integer instead of replacing it. The model file layout treats this count the same way on load.
  base.def_property(
      "doc_n", [](const Base& b) { return Int{*b.doc_n}; },
      [](Base& b, Int n) { *b.doc_n = n.value; });
  float_attribute(base, "avgdl", &Base::avgdl);
  // The getter converts the lengths with int_list. The setter takes its own copy of the list and
  // moves it into dl.
  base.def_property(
      "dl", [](const Base& b) { return int_list(b.dl); },
      [](Base& b, std::vector<uint64_t> v) { b.dl = std::move(v); });
  // df and idf share one conversion, since both are term-keyed tables of doubles translated
  // through the model's vocab.
  term_values_attribute(base, "df", &Base::df);
  term_values_attribute(base, "idf", &Base::idf);
  // tf holds one score column per term. The setter moves the converted columns through
  // intern_columns, so their keys become the model's term ids.
  base.def_property(
      "tf", [](const Base& b) { return term_columns(b.vocab, b.tf); },
      [](Base& b, TermColumns v) { b.tf = intern_columns(b.vocab, std::move(v)); });
  // freq holds per-document term counts. The getter turns each document's ids back into str-to-int
  // dicts with doc_term_counts, and the setter interns them into vocab.
  base.def_property(
      "freq", [](const Base& b) { return doc_term_counts(b.vocab, b.freq); },
      [](Base& b, const DocTermCounts& v) { b.freq = intern_doc_terms(b.vocab, v); });

  // TFIDF binds its own member functions directly, and its set_tf and set_model take no k or b.
  // These definitions shadow the Base versions that take those parameters when called from Python.
  py::class_<TFIDF, Base>(m, "TFIDF")
      .def(py::init<>())
      .def("set_tf", &TFIDF::set_tf, "Set term frequency values")
      .def("set_idf", &TFIDF::set_idf, "Calculate the IDF values")
      .def("set_model", &TFIDF::set_model, "Set a TF-IDF model", py::arg("corpus"))
      .def("save_model", &save_model_method<TFIDF>, "Save a TF-IDF model", py::arg("filepath"))
      .def("load_model", &load_model_method<TFIDF>, "Load a TF-IDF model", py::arg("filepath"));

  // BM25 supplies defaults k = 1.5 and b = 0.75 for set_model but none for set_tf.
  py::class_<BM25, Base> bm25(m, "BM25");
  bm25.def(py::init<>())
      .def(
          "set_tf", [](BM25& s, Float k, Float b) { s.set_tf(k.value, b.value); },
          "Set term frequency values", py::arg("k"), py::arg("b"))
      .def(
          "set_model",
          [](BM25& s, const TokenBatch& corpus, Float k, Float b) {
            s.set_model(corpus, k.value, b.value);
          },
          "Set a BM25 model", py::arg("corpus"), py::arg("k") = Float{1.5},
          py::arg("b") = Float{0.75})
      .def("save_model", &save_model_method<BM25>, "Save a BM25 model", py::arg("filepath"))
      .def("load_model", &load_model_method<BM25>, "Load a BM25 model", py::arg("filepath"));
  // k and b read and write the stored parameters directly as Python floats.
  float_attribute(bm25, "k", &BM25::k);
  float_attribute(bm25, "b", &BM25::b);

  // BM11 and BM15 take only k, which defaults to 1.5 in set_model.
  py::class_<BM11, Base> bm11(m, "BM11");
  bm11.def(py::init<>())
      .def(
          "set_tf", [](BM11& s, Float k) { s.set_tf(k.value); }, "Set term frequency values",
          py::arg("k"))
      .def(
          "set_model",
          [](BM11& s, const TokenBatch& corpus, Float k) { s.set_model(corpus, k.value); },
          "Set a BM11 model", py::arg("corpus"), py::arg("k") = Float{1.5})
      .def("save_model", &save_model_method<BM11>, "Save a BM11 model", py::arg("filepath"))
      .def("load_model", &load_model_method<BM11>, "Load a BM11 model", py::arg("filepath"));
  float_attribute(bm11, "k", &BM11::k);

  py::class_<BM15, Base> bm15(m, "BM15");
  bm15.def(py::init<>())
      .def(
          "set_tf", [](BM15& s, Float k) { s.set_tf(k.value); }, "Set term frequency values",
          py::arg("k"))
      .def(
          "set_model",
          [](BM15& s, const TokenBatch& corpus, Float k) { s.set_model(corpus, k.value); },
          "Set a BM15 model", py::arg("corpus"), py::arg("k") = Float{1.5})
      .def("save_model", &save_model_method<BM15>, "Save a BM15 model", py::arg("filepath"))
      .def("load_model", &load_model_method<BM15>, "Load a BM15 model", py::arg("filepath"));
  float_attribute(bm15, "k", &BM15::k);

  // BM25L and BM25Plus add delta, defaulting to 1.0, after the same k and b defaults as BM25.
  py::class_<BM25L, Base> bm25l(m, "BM25L");
  bm25l.def(py::init<>())
      .def(
          "set_tf",
          [](BM25L& s, Float k, Float b, Float delta) { s.set_tf(k.value, b.value, delta.value); },
          "Set term frequency values", py::arg("k"), py::arg("b"), py::arg("delta"))
      .def(
          "set_model",
          [](BM25L& s, const TokenBatch& corpus, Float k, Float b, Float delta) {
            s.set_model(corpus, k.value, b.value, delta.value);
          },
          "Set a BM25L model", py::arg("corpus"), py::arg("k") = Float{1.5},
          py::arg("b") = Float{0.75}, py::arg("delta") = Float{1.0})
      .def("save_model", &save_model_method<BM25L>, "Save a BM25L model", py::arg("filepath"))
      .def("load_model", &load_model_method<BM25L>, "Load a BM25L model", py::arg("filepath"));
  float_attribute(bm25l, "k", &BM25L::k);
  float_attribute(bm25l, "b", &BM25L::b);
  float_attribute(bm25l, "delta", &BM25L::delta);

  // BM25Plus uses the same parameters and defaults as BM25L.
  py::class_<BM25Plus, Base> bm25plus(m, "BM25Plus");
  bm25plus.def(py::init<>())
      .def(
          "set_tf",
          [](BM25Plus& s, Float k, Float b, Float delta) {
            s.set_tf(k.value, b.value, delta.value);
          },
          "Set term frequency values", py::arg("k"), py::arg("b"), py::arg("delta"))
      .def(
          "set_model",
          [](BM25Plus& s, const TokenBatch& corpus, Float k, Float b, Float delta) {
            s.set_model(corpus, k.value, b.value, delta.value);
          },
          "Set a BM25Plus model", py::arg("corpus"), py::arg("k") = Float{1.5},
          py::arg("b") = Float{0.75}, py::arg("delta") = Float{1.0})
      .def("save_model", &save_model_method<BM25Plus>, "Save a BM25Plus model", py::arg("filepath"))
      .def("load_model", &load_model_method<BM25Plus>, "Load a BM25Plus model",
           py::arg("filepath"));
  float_attribute(bm25plus, "k", &BM25Plus::k);
  float_attribute(bm25plus, "b", &BM25Plus::b);
  float_attribute(bm25plus, "delta", &BM25Plus::delta);

  // BM25T adds eps and max_iter. max_iter travels as Int32 rather than Int, and set_model defaults
  // the two to 0.05 and 100.
  py::class_<BM25T, Base> bm25t(m, "BM25T");
  bm25t.def(py::init<>())
      .def(
          "set_tf",
          [](BM25T& s, Float k, Float b, Float eps, Int32 max_iter) {
            s.set_tf(k.value, b.value, eps.value, max_iter.value);
          },
          "Set term frequency values", py::arg("k"), py::arg("b"), py::arg("eps"),
          py::arg("max_iter"))
      .def(
          "compute_optimal_k",
          [](const BM25T& s, const std::string& word, Float k, Float sum_log_c, Float eps,
             Int32 max_iter) {
            // compute_optimal_k is const, so calling it from Python leaves the model unchanged.
            // Its double result is wrapped in Float.
            return Float{
                s.compute_optimal_k(word, k.value, sum_log_c.value, eps.value, max_iter.value)};
          },
          "Compute the optimal k", py::arg("word"), py::arg("k"), py::arg("sum_log_c"),
          py::arg("eps"), py::arg("max_iter"))
      .def(
          "set_model",
          [](BM25T& s, const TokenBatch& corpus, Float k, Float b, Float eps, Int32 max_iter) {
            s.set_model(corpus, k.value, b.value, eps.value, max_iter.value);
          },
          "Set a BM25T model", py::arg("corpus"), py::arg("k") = Float{1.5},
          py::arg("b") = Float{0.75}, py::arg("eps") = Float{0.05},
          py::arg("max_iter") = Int32{100})
      .def("save_model", &save_model_method<BM25T>, "Save a BM25T model", py::arg("filepath"))
      .def("load_model", &load_model_method<BM25T>, "Load a BM25T model", py::arg("filepath"));
  float_attribute(bm25t, "k", &BM25T::k);
  float_attribute(bm25t, "b", &BM25T::b);
  float_attribute(bm25t, "eps", &BM25T::eps);
  // max_iter needs its own property because float_attribute only handles double members.
  bm25t.def_property(
      "max_iter", [](const BM25T& s) { return Int32{s.max_iter}; },
      [](BM25T& s, Int32 v) { s.max_iter = v.value; });
  // optk_set is term-keyed like df and idf, so it uses the same vocab conversion.
  term_values_attribute(bm25t, "optk_set", &BM25T::optk_set);

  // BM25F's set_model takes a FieldCorpus whose fields are moved into the model. b and w default
  // to the two-entry lists [0.75, 0.75] and [3.0, 1.0].
  py::class_<BM25F, Base> bm25f(m, "BM25F");
  bm25f.def(py::init<>())
      .def(
          "set_model",
          [](BM25F& s, FieldCorpus corpus, Float k, FloatList b, FloatList w) {
            s.set_model(std::move(corpus.fields), k.value, std::move(b.value),
                        std::move(w.value));
          },
          "Set a BM25F model", py::arg("corpus"), py::arg("k") = Float{1.5},
          py::arg("b") = FloatList{{0.75, 0.75}}, py::arg("w") = FloatList{{3.0, 1.0}})
      .def(
          "set_tf",
          [](BM25F& s, Int field_n, Float k, FloatList b, FloatList w) {
            // This set_tf requires field_n and gives no default for any argument.
            s.set_tf(field_n.value, k.value, std::move(b.value), std::move(w.value));
          },
          "Set term frequency values", py::arg("field_n"), py::arg("k"), py::arg("b"),
          py::arg("w"))
      .def("set_idf", &BM25F::set_idf, "Calculate the IDF values")
      .def(
          "get_topk_docs",
          [](const BM25F& s, const TokenBatch& queries, const RecordList& docs, Int n) {
            // This replaces Base's get_topk_docs for BM25F. The documents are a RecordList rather
            // than plain text, and ranking goes through get_topk_records.
            return get_topk_records(s, queries, docs, n.value);
          },
          "Get top-k documents", py::arg("queries"), py::arg("docs"), py::arg("n") = Int{5})
      .def("save_model", &save_model_method<BM25F>, "Save a BM25F model", py::arg("filepath"))
      .def("load_model", &load_model_method<BM25F>, "Load a BM25F model", py::arg("filepath"));
  float_attribute(bm25f, "k", &BM25F::k);
  float_list_attribute(bm25f, "b", &BM25F::b);
  float_list_attribute(bm25f, "w", &BM25F::w);
  float_list_attribute(bm25f, "field_avgdl", &BM25F::field_avgdl);
  bm25f.def_property(
      "field_dl",
      [](const BM25F& s) {
        // The getter builds one inner list per field, each converted with int_list, because this
        // attribute is nested one level deeper than Base's dl.
        py::typing::List<py::typing::List<int>> fields(s.field_dl.size());
        for (size_t f = 0; f < s.field_dl.size(); ++f) fields[f] = int_list(s.field_dl[f]);
        return fields;
      },
      [](BM25F& s, std::vector<std::vector<uint64_t>> v) { s.field_dl = std::move(v); });
  // total_df uses the same vocab conversion as df.
  term_values_attribute(bm25f, "total_df", &BM25F::total_df);
  bm25f.def_property(
      "field_freq",
      [](const BM25F& s) {
        // field_freq is nested like field_dl: one list of per-document str-to-int dicts for each
        // field, each converted against the shared vocab.
        py::typing::List<py::typing::List<py::typing::Dict<py::str, int>>> fields(
            s.field_freq.size());
        for (size_t f = 0; f < s.field_freq.size(); ++f)
          fields[f] = doc_term_counts(s.vocab, s.field_freq[f]);
        return fields;
      },
      [](BM25F& s, const std::vector<DocTermCounts>& v) {
        // Every field is interned before field_freq is assigned, so if any conversion throws, the
        // member keeps its old value.
        std::vector<DocTerms> fields;
        fields.reserve(v.size());
        for (const DocTermCounts& counts : v) fields.push_back(intern_doc_terms(s.vocab, counts));
        s.field_freq = std::move(fields);
      });

  // This call comes last, once all nine classes above are registered, and lists them by their
  // Python names.
  construct_in_new(m, {"Base", "TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T",
                       "BM25F"});
}
