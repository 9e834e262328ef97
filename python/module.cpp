// _vornal: the extension under the Python package vornal (python/vornal/__init__.py), over the
// library's header. The package checks and converts the arguments (float32, C order, the
// shapes) and documents them; this layer checks the shapes once more, lets go of the
// interpreter's lock while the library computes, and hands the results over without a copy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "vornal/vornal.hpp"

namespace py = pybind11;
namespace api = vornal::api;

namespace {

using floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
using ints = py::array_t<int, py::array::c_style | py::array::forcecast>;
using doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Reaches Python as a ValueError. Being noreturn, it may stand as the last statement of wrt_of and
// kind_of, which have no value to return for an unknown name.
[[noreturn]] void bad(const std::string& line) { throw py::value_error(line); }

// Written as Python prints a shape tuple: one axis of 5 gives "(5,)", two axes give "(3, 4)", and
// an array without axes gives "()".
std::string shape_of(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

// A negative entry in shape accepts any extent on that axis, zero included. The number of axes is
// compared first, and a mismatch skips the loop, so a.shape is not asked for an axis the array
// lacks. The text in expected is only for the message and has to be kept in step with shape by
// hand.
void want(const py::array& a, const char* name, std::vector<py::ssize_t> shape, const char* expected) {
  bool ok = a.ndim() == static_cast<py::ssize_t>(shape.size());
  for (std::size_t i = 0; ok && i < shape.size(); ++i)
    ok = shape[i] < 0 || a.shape(static_cast<py::ssize_t>(i)) == shape[i];
  if (!ok) bad(std::string(name) + " must have the shape " + expected + ", got " + shape_of(a));
}

// An array that owns v: numpy frees the vector with the array.
template <class T>
py::array_t<T> owning(std::vector<T>&& v, std::vector<py::ssize_t> shape) {
  // The vector moves to the heap so that its buffer outlives this call. The capsule takes
  // ownership before the array is built, so the vector is freed even if building the array throws;
  // given as the array's base, it also makes numpy use the buffer instead of copying it.
  auto* p = new std::vector<T>(std::move(v));
  py::capsule free(p, [](void* q) { delete static_cast<std::vector<T>*>(q); });
  return py::array_t<T>(shape, p->data(), free);
}

api::model model_of(const floats& v, float dx) {
  want(v, "v", {-1, -1}, "(nz, nx)");
  api::model m;
  m.nz = static_cast<int>(v.shape(0));
  m.nx = static_cast<int>(v.shape(1));
  m.dx = dx;
  m.v = {v.data(), static_cast<std::size_t>(v.size())};  // a view: v outlives the call
  return m;
}

std::vector<api::cell> cells_of(const ints& c, const char* name) {
  want(c, name, {-1, 2}, "(n, 2), one row (z, x) a cell");
  std::vector<api::cell> out(static_cast<std::size_t>(c.shape(0)));
  // Flat indexing is valid because the ints type forces C order: row i of an (n, 2) array occupies
  // elements 2i and 2i + 1.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {c.data()[2 * i], c.data()[2 * i + 1]};
  return out;
}

// Unlike the model's velocities, the samples are copied, and nt is carried only as the length of
// the vector.
api::wavelet wavelet_of(const floats& w, float dt) {
  want(w, "wavelet", {-1}, "(nt,)");
  return {dt, std::vector<float>(w.data(), w.data() + w.size())};
}

// Every key read here must be in the dict, since a missing one raises KeyError; the defaults of
// api::options therefore never apply to calls from Python. A new option has to be added both here
// and in the dict the caller builds.
api::options options_of(const py::dict& o) {
  api::options out;
  out.order = o["order"].cast<int>();
  const std::string b = o["boundary"].cast<std::string>();
  if (b == "damping")
    out.boundary = api::boundary::damping;
  else if (b == "cpml")
    out.boundary = api::boundary::cpml;
  else
    bad("boundary must be 'damping' or 'cpml', got '" + b + "'");
  out.npml = o["npml"].cast<int>();
  out.free_surface = o["free_surface"].cast<bool>();
  out.vmax = o["vmax"].cast<float>();
  out.f0 = o["f0"].cast<float>();
  out.bundles = o["bundles"].cast<int>();
  out.polarity = o["polarity"].cast<std::vector<int>>();
  out.delay = o["delay"].cast<std::vector<int>>();
  return out;
}

api::gradient_of wrt_of(const std::string& w) {
  if (w == "velocity") return api::gradient_of::velocity;
  if (w == "slowness") return api::gradient_of::slowness;
  bad("wrt must be 'velocity' or 'slowness', got '" + w + "'");
}

api::misfit_kind kind_of(const std::string& k) {
  if (k == "difference") return api::misfit_kind::difference;
  if (k == "gain") return api::misfit_kind::gain;
  if (k == "correlation") return api::misfit_kind::correlation;
  if (k == "envelope") return api::misfit_kind::envelope;
  if (k == "gain_as_written") return api::misfit_kind::gain_as_written;
  bad("misfit must be 'difference', 'gain', 'correlation', 'envelope' or 'gain_as_written', got '" + k + "'");
}

// The result is a view into d, so the array must stay alive until the computation has finished;
// the bindings pass their own arguments, which do.
std::span<const float> gathers_of(const floats& d, const char* name, py::ssize_t shots, py::ssize_t nr, py::ssize_t nt,
                                  const char* expected) {
  want(d, name, {shots, nr, nt}, expected);
  return {d.data(), static_cast<std::size_t>(d.size())};
}

}  // namespace

PYBIND11_MODULE(_vornal, m) {
  m.doc() = "vornal's propagator, misfits and gradient over numpy arrays (see the package vornal)";
  // api::error derives from std::runtime_error, which pybind11 would turn into a RuntimeError;
  // here it becomes a ValueError like those of bad. Any other exception leaves the rethrow
  // uncaught and goes on to pybind11's other translators, so std::bad_alloc still becomes a
  // MemoryError.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const api::error& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  m.def("forward",
        [](const floats& v, float dx, float dt, const floats& w, const ints& s, const ints& r, const py::dict& o) {
          const api::model mo = model_of(v, dx);
          const api::acquisition a{cells_of(s, "sources"), cells_of(r, "receivers")};
          const api::wavelet wl = wavelet_of(w, dt);
          const api::options op = options_of(o);
          api::gathers g;
          {
            // The lock is released only after all Python objects have been read, and the block
            // ends before owning creates new ones, which needs the lock. It is taken back on an
            // exception too.
            py::gil_scoped_release free;
            g = api::forward(mo, a, wl, op);
          }
          // Only the data vector is moved from, so the three extents in g are still valid here.
          return owning(std::move(g.data), {g.shots, g.receivers, g.nt});
        });

  m.def("gradient", [](const floats& v, float dx, float dt, const floats& w, const ints& s, const ints& r,
                       const floats& observed, const std::string& misfit, float eps, const std::string& wrt,
                       const py::dict& o) {
    const api::model mo = model_of(v, dx);
    const api::acquisition a{cells_of(s, "sources"), cells_of(r, "receivers")};
    const api::wavelet wl = wavelet_of(w, dt);
    const api::options op = options_of(o);
    const api::misfit k{kind_of(misfit), eps};
    const api::gradient_of g = wrt_of(wrt);
    // The first axis counts sources even when bundles are set, because recorded gathers are given
    // unencoded: 8 sources in 2 bundles still need 8 gathers here, where backward wants 2.
    const auto d = gathers_of(observed, "observed", static_cast<py::ssize_t>(a.sources.size()),
                              static_cast<py::ssize_t>(a.receivers.size()), w.shape(0), "(n_sources, n_receivers, nt)");
    api::misfit_gradient out;
    {
      py::gil_scoped_release free;
      out = api::gradient(mo, a, wl, d, k, g, op);
    }
    return py::make_tuple(out.misfit, owning(std::move(out.g), {mo.nz, mo.nx}));
  });

  m.def("backward", [](const floats& v, float dx, float dt, const floats& w, const ints& s, const ints& r,
                       const floats& adjoint, const std::string& wrt, const py::dict& o) {
    const api::model mo = model_of(v, dx);
    const api::acquisition a{cells_of(s, "sources"), cells_of(r, "receivers")};
    const api::wavelet wl = wavelet_of(w, dt);
    const api::options op = options_of(o);
    const api::gradient_of g = wrt_of(wrt);
    // The adjoint has the shape of forward's result, one gather per shot: 8 sources give 8 shots
    // with bundles = 0, but 2 shots with bundles = 2.
    const py::ssize_t shots = op.bundles > 0 ? op.bundles : static_cast<py::ssize_t>(a.sources.size());
    const auto d = gathers_of(adjoint, "adjoint", shots, static_cast<py::ssize_t>(a.receivers.size()), w.shape(0),
                              "(n_shots, n_receivers, nt)");
    std::vector<float> out;
    {
      py::gil_scoped_release free;
      out = api::backward(mo, a, wl, d, g, op);
    }
    return owning(std::move(out), {mo.nz, mo.nx});
  });

  m.def("ricker", [](float f0, float dt, int nt) {
    api::wavelet w = api::ricker(f0, dt, nt);
    return owning(std::move(w.s), {static_cast<py::ssize_t>(nt)});
  });

  // The positions are passed on as flat runs of z.size() and x.size() values; their shapes are not
  // checked at this level.
  m.def("cells", [](const doubles& z, const doubles& x, float dx, double snap, const std::string& what) {
    const std::vector<api::cell> c = api::cells_at({z.data(), static_cast<std::size_t>(z.size())},
                                                   {x.data(), static_cast<std::size_t>(x.size())}, dx, snap, what);
    std::vector<int> out;
    // Flattened to z0, x0, z1, x1 and so on, which in C order is the (n, 2) layout that cells_of
    // reads back.
    for (const api::cell& k : c) out.insert(out.end(), {k.z, k.x});
    return owning(std::move(out), {static_cast<py::ssize_t>(c.size()), 2});
  });

  m.def("last_call", [] {
    const api::call_seconds s = api::last_call();
    return py::make_tuple(s.total, s.propagation);
  });

  m.def("release", [] {
    // Should the release have to wait for a computation on another thread, the remaining Python
    // threads can run meanwhile.
    py::gil_scoped_release free;
    api::release();
  });
}
