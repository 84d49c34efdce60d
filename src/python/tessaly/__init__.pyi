# Type information for the package tessaly (the module's names and what
# they take and give; the docstrings tell the rest).
import os
from typing import Any, Callable, Iterable, Literal, Mapping, NotRequired, Sequence, TypedDict, Union, overload

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Range = tuple[float, float]
_Radiation = Literal["Cu", "Co", "Fe", "Mo", "Cr"]

__version__: str

class Error(ValueError):
    """Input that Tessaly cannot take; the message is tessaly-batch's."""

class Pattern:
    """A powder pattern at a constant 2-theta step."""
    def __init__(
        self,
        two_theta: npt.ArrayLike,
        intensity: npt.ArrayLike,
        sample: str = "",
        radiation: str = "Cu",
        resample: bool = False,
    ) -> None: ...
    @property
    def two_theta(self) -> npt.NDArray[np.float64]: ...
    @property
    def intensity(self) -> npt.NDArray[np.float64]: ...
    @property
    def step(self) -> float: ...
    @property
    def start(self) -> float: ...
    @property
    def sample(self) -> str: ...
    @property
    def radiation(self) -> str | None: ...
    @property
    def source(self) -> str | None: ...
    @property
    def note(self) -> str: ...
    @property
    def warnings(self) -> list[str]: ...
    def __len__(self) -> int: ...

class Curve(TypedDict, total=False):
    """A curve as refine() takes it (position, intensity and fwhm needed)
    and as results give it (every key)."""
    position: float
    intensity: float
    fwhm: float
    shape: str  # "G/G", "L/L", "L/G", "G/L", "pV/pV" ("pV" taken); "G", "L" or "pV" for a K-alpha1 line alone
    status: str  # "Variable", "Fixed Pos.", "Fixed"
    eta: float  # pseudo-Voigt curves only: the Lorentzian fraction, 0..1
    sigma_eta: float | None
    position_alpha2: float | None
    area: float
    contribution: float
    sigma_position: float | None
    sigma_intensity: float | None
    sigma_fwhm: float | None
    integral_breadth: float | None
    scherrer_nm: float | None
    scherrer_width: str | None

class Background(TypedDict, total=False):
    """The background series refined with the curves, as results give it
    and as refine(pattern, curves, background=...) takes it (coefficients
    needed)."""
    terms: int
    refined: bool
    coefficients: list[float]  # c_0 .. c_(terms-1), counts
    sigmas: list[float | None]

class Polish(TypedDict):
    result: str
    steps: int
    fit_quality: float

class Simplex(TypedDict):
    exit: str
    iterations: int
    fit_quality: float
    polish: Polish | None

class Statistics(TypedDict):
    fit_quality: float
    rp: float | None
    rwp: float | None
    residual_sum: float
    residual_per_dof: float | None
    points: int
    parameters: int
    chi2: float | None  # with weights="counts"
    reduced_chi2: float | None

class Result(TypedDict):
    """What refine() returns: the JSON object of tessaly-batch run and the
    arrays of the fitted range."""
    file: str | None
    method: str  # "Gauss-Newton", "Levenberg-Marquardt"
    weighting: str  # "none", "counts"
    outcome: str
    iterations: int
    fit_quality: float
    simplex: Simplex | None
    warnings: list[str]
    curves: list[Curve]
    background: NotRequired[Background]  # with a background series only
    statistics: Statistics
    two_theta: npt.NDArray[np.float64]
    observed: npt.NDArray[np.float64]
    calculated: npt.NDArray[np.float64]
    curve_profiles: npt.NDArray[np.float64]
    background_profile: NotRequired[npt.NDArray[np.float64]]

def read_pattern(path: _Path, block: int | None = None, resample: bool = False) -> Pattern: ...
@overload
def refine(
    source: _Path,
    *,
    method: Literal["gn", "lm"] = ...,
    weights: Literal["none", "counts"] = ...,
    simplex: Literal["auto", "never"] = ...,
    max_iter: int = ...,
    radiation: _Radiation | None = ...,
    alpha1_only: bool = ...,
    scherrer: float | None = ...,
    background: int | None = ...,
    block: int | None = ...,
    resample: bool = ...,
    smooth: int | None = ...,
    subtract_bkg: bool = ...,
    save: bool = ...,
    output_level: Literal["maxi", "mini", "none"] = ...,
    out_dir: _Path | None = ...,
    progress: Callable[[str], object] | None = None,
) -> Result: ...
@overload
def refine(
    source: Pattern,
    curves: Iterable[Mapping[str, Any]],
    range: _Range | None = None,
    *,
    method: Literal["gn", "lm"] = "gn",
    weights: Literal["none", "counts"] = "none",
    background: int | Mapping[str, Any] | None = None,
    simplex: Literal["auto", "never"] = "never",
    radiation: _Radiation | None = None,
    alpha1_only: bool = False,
    max_iter: int | None = None,
    scherrer: float | None = None,
    progress: Callable[[str], object] | None = None,
) -> Result: ...
def propose(
    pattern: Pattern,
    curves: Literal["auto"] | int = "auto",
    range: _Range | None = None,
    shape: Literal["G", "L", "pv"] = "G",
    background: int | None = None,
    *,
    radiation: _Radiation | None = None,
    alpha1_only: bool = False,
) -> list[Curve]: ...
def smooth(pattern: Pattern, half_width: int) -> Pattern: ...
def subtract_background(pattern: Pattern) -> Pattern: ...
def write_initial_values(
    path: _Path,
    pattern_path: _Path | Pattern,
    curves: Sequence[Mapping[str, Any]],
    range: _Range,
    *,
    background: int | Mapping[str, Any] | None = None,
    radiation: _Radiation | None = None,
    alpha1_only: bool = False,
    block: int | None = None,
    resample: bool = False,
) -> None: ...
