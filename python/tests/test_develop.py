"""develop() gives the picture korvan-filter develop writes, for every
option, from a path or from bytes; write_picture() writes what the program
would."""

import os
import subprocess
import sys

import numpy as np
import pytest

import korvan
from dng_files import random_mosaic, write_dng


@pytest.fixture(scope="module")
def dngs(tmp_path_factory):
    rng = np.random.default_rng(3)
    folder = tmp_path_factory.mktemp("dng")
    files = {}
    for name, pattern, orientation in [("rggb", "rggb", 1), ("gbrg_turned", "gbrg", 6), ("bggr_flipped", "bggr", 3)]:
        files[name] = folder / f"{name}.dng"
        write_dng(files[name], random_mosaic(rng, 70, 90), pattern=pattern, orientation=orientation)
    return files


# (korvan-filter develop options, develop() keywords)
CASES = [
    ([], {}),
    (["--depth", "16"], dict(depth=16)),
    (["--wb", "none", "--matrix", "none"], dict(wb="none", matrix="none")),
    (["--wb", "daylight", "--exposure", "-1.5", "--highlights", "blend"],
     dict(wb="daylight", exposure=-1.5, highlights="blend")),
    (["--wb", "auto", "--half", "--crop", "4,6,30,20"], dict(wb="auto", half=True, crop=(4, 6, 30, 20))),
    (["--wb", "2,1,1.5", "--matrix", "1.5,-0.3,-0.2,-0.2,1.4,-0.2,0,-0.5,1.5", "--contrast", "0.3",
      "--brightness", "-0.05", "--saturation", "1.4", "--hue", "0.1"],
     dict(wb=(2, 1, 1.5), matrix=[[1.5, -0.3, -0.2], [-0.2, 1.4, -0.2], [0, -0.5, 1.5]], contrast=0.3,
          brightness=-0.05, saturation=1.4, hue=0.1)),
    (["--pipeline", "camera-stack", "--wb-stage", "demosaic", "--saturation", "1.2", "--depth", "16"],
     dict(pipeline="camera-stack", wb_stage="demosaic", saturation=1.2, depth=16)),
    (["--pipeline", "camera-stack", "--exposure", "0.5"], dict(pipeline="camera-stack", exposure=0.5)),
    (["--linear"], dict(linear=True)),
    (["--demosaic", "hq", "--highlights", "rebuild", "--denoise", "9", "--sharpen", "4"],
     dict(demosaic="hq", highlights="rebuild", denoise=9, sharpen=4)),
    (["--demosaic", "lmmse", "--denoise", "0", "--sharpen", "0"], dict(demosaic="lmmse", denoise=0, sharpen=0)),
]


@pytest.mark.parametrize("name,options,keywords", [("rggb", o, k) for o, k in CASES] + [
    ("gbrg_turned", [], {}), ("bggr_flipped", [], {"depth": 16})])
def test_develop_equals_the_program(tmp_path, cli, dngs, name, options, keywords):
    options = options + (["--depth", "16"] if name == "bggr_flipped" else [])
    out = tmp_path / "out.raw"
    subprocess.run([cli, "develop", *options, str(dngs[name]), "-o", str(out)], check=True, capture_output=True)
    got = korvan.develop(dngs[name], threads=3, **keywords)
    written = np.fromfile(out, np.uint16 if keywords.get("depth") == 16 else np.uint8).reshape(got.shape)
    assert np.array_equal(got, written)
    assert np.array_equal(korvan.develop(dngs[name].read_bytes(), order="bgr", threads=1, **keywords),
                          written[..., ::-1])


def test_write_picture_writes_what_the_program_writes(tmp_path, cli, dngs):
    for depth, ext in [(8, ".png"), (16, ".tif")]:
        program = tmp_path / f"program{ext}"
        subprocess.run([cli, "develop", "--depth", str(depth), str(dngs["rggb"]), "-o", str(program)], check=True,
                       capture_output=True)
        ours = tmp_path / f"ours{ext}"
        korvan.write_picture(ours, korvan.develop(dngs["rggb"], depth=depth), colour_space="srgb",
                             shot=korvan.raw_info(dngs["rggb"]))
        assert ours.read_bytes() == program.read_bytes()


def test_raw_info_tells_what_the_header_says(dngs):
    info = korvan.raw_info(dngs["gbrg_turned"].read_bytes())
    assert (info["make"], info["model"], info["width"], info["height"]) == ("Korvan", "Test Camera", 90, 70)
    assert info["fourcc"] == "GB16" and info["orientation"] == 6
    assert set(info) == set(korvan.RawInfo.__annotations__)
    assert np.allclose(info["as_shot_gains"], (2.0, 1.0, 1.6), rtol=1e-3)
    assert korvan.develop(dngs["gbrg_turned"]).shape == (90, 70, 3)


def test_files_that_cannot_be_developed_raise(tmp_path, dngs):
    text = tmp_path / "notes.dng"
    text.write_text("not a raw file")
    with pytest.raises(FileNotFoundError):
        korvan.develop(tmp_path / "missing.dng")
    with pytest.raises(korvan.KorvanError):
        korvan.develop(text)
    with pytest.raises(korvan.KorvanError):
        korvan.develop(b"\0" * 1000)
    with pytest.raises(korvan.KorvanError, match="megapixel|pixels"):
        korvan.develop(dngs["rggb"], max_megapixels=0.001)
    with pytest.raises(korvan.KorvanError):
        korvan.write_picture(tmp_path / "no_folder" / "x.png", np.zeros((4, 4, 3), np.uint8))


def test_a_file_that_makes_libraw_overflow_its_stack_raises_and_the_next_file_develops(dngs):
    # 200,000 nested RIFF chunks: LibRaw recurses once per chunk until its
    # stack runs out, in the raw decoder's process, not this one.
    nested = bytearray()
    for i in range(200000):
        nested += (b"RIFF" if i == 0 else b"LIST") + ((200000 - i) * 12 - 8).to_bytes(4, "little") + b"AVI "
    with pytest.raises(korvan.KorvanError, match="the raw decoder"):
        korvan.develop(bytes(nested))
    assert korvan.develop(dngs["rggb"]).shape[2] == 3


@pytest.mark.parametrize("keywords,error,words", [
    (dict(wb="grey"), ValueError, "'camera', 'daylight', 'auto', 'none'"),
    (dict(wb=(1, 2)), ValueError, "shape (3,)"),
    (dict(wb=(1, 0, 1)), ValueError, "wb gains"),
    (dict(matrix=np.eye(2)), ValueError, "shape (3, 3)"),
    (dict(exposure=9), ValueError, "exposure must be from"),
    (dict(exposure=float("nan")), ValueError, "exposure must be a finite number"),
    (dict(exposure="1"), TypeError, "exposure must be a number"),
    (dict(saturation=5), ValueError, "saturation must be from"),
    (dict(highlights="blend", pipeline="camera-stack"), ValueError, "needs pipeline picture"),
    (dict(highlights="keep"), ValueError, "highlights"),
    (dict(demosaic="lmmse", pipeline="camera-stack"), ValueError, "demosaic lmmse needs pipeline picture"),
    (dict(demosaic="ahd"), ValueError, "demosaic"),
    (dict(denoise=26), ValueError, "denoise"),
    (dict(sharpen=-1), ValueError, "sharpen"),
    (dict(pipeline="fast"), ValueError, "pipeline"),
    (dict(wb_stage="raw"), ValueError, "wb_stage"),
    (dict(crop=(0, 0, 10)), TypeError, "four ints"),
    (dict(crop=(80, 0, 20, 20)), ValueError, "crop"),
    (dict(depth=12), ValueError, "depth must be 8 or 16"),
    (dict(depth=8.0), TypeError, "depth must be an int"),
    (dict(max_megapixels=1e20), ValueError, "max_megapixels must be from"),
    (dict(max_memory=0), ValueError, "max_memory must be"),
    (dict(order="rgba"), ValueError, "order"),
    (dict(threads=0), ValueError, "threads"),
])
def test_bad_develop_options_raise(dngs, keywords, error, words):
    with pytest.raises(error) as caught:
        korvan.develop(dngs["rggb"], **keywords)
    text = str(caught.value)
    assert words in text and text.startswith("korvan.develop: ") and "--" not in text


@pytest.mark.parametrize("picture,kwargs,error,words", [
    (np.zeros((4, 4, 3), np.uint8), dict(path="x.bmp"), ValueError, "extension"),
    (np.zeros((4, 4, 3), np.uint8), dict(format="bmp"), ValueError, "'png', 'tiff', 'jpeg', 'raw'"),
    (np.zeros((4, 4, 3), np.uint16), dict(path="x.jpg"), ValueError, "8-bit samples"),
    (np.zeros((4, 4, 3), np.uint8), dict(path="x.jpg", quality=0), ValueError, "quality must be 1 to 100"),
    (np.zeros((4, 4, 3), np.uint8), dict(png_compression=1.0), TypeError, "png_compression must be an int"),
    (np.zeros((4, 4, 5), np.uint8), {}, ValueError, "C 1 to 4"),
    (np.zeros((4, 4, 3), np.float32), {}, TypeError, "uint8 or uint16"),
    (np.zeros((4, 8, 3), np.uint8)[:, ::2], {}, ValueError, "contiguous"),
    (np.zeros((4, 4, 3), np.uint8), dict(colour_space="adobe"), ValueError, "colour_space"),
    (np.zeros((4, 4, 3), np.uint8), dict(shot={"make": "x"}), TypeError, "raw_info"),
])
def test_bad_pictures_are_refused(tmp_path, picture, kwargs, error, words):
    path = tmp_path / kwargs.pop("path", "x.png")
    with pytest.raises(error) as caught:
        korvan.write_picture(path, picture, **kwargs)
    assert words in str(caught.value)
    assert not path.exists()


def test_several_python_threads_develop_at_once(dngs):
    from concurrent.futures import ThreadPoolExecutor

    files = list(dngs.values()) * 3
    serial = [korvan.develop(f, threads=1) for f in files]
    with ThreadPoolExecutor(len(files)) as pool:
        together = list(pool.map(lambda f: korvan.develop(f.read_bytes(), threads=2), files))
    assert all(np.array_equal(a, b) for a, b in zip(together, serial))


def test_raw_files_come_as_paths_bytes_or_file_objects(tmp_path, dngs):
    import io
    import pathlib

    path = dngs["rggb"]
    expected = korvan.develop(path, threads=2)
    with open(path, "rb") as f:
        from_file = korvan.develop(f, threads=2)
    for source in (str(path), pathlib.PurePath(path), path.read_bytes(), bytearray(path.read_bytes()),
                   memoryview(path.read_bytes()), io.BytesIO(path.read_bytes())):
        assert np.array_equal(korvan.develop(source, threads=2), expected)
    assert np.array_equal(from_file, expected)
    assert korvan.raw_info(io.BytesIO(path.read_bytes())) == korvan.raw_info(path)


@pytest.mark.parametrize("source,error,words", [
    (b"", korvan.KorvanError, "0 bytes, too short for a raw file"),
    (bytes(100), korvan.KorvanError, "100 bytes, too short for a raw file"),
    (b"/x.dng", korvan.KorvanError, "6 bytes"),  # bytes are content, never a path
    ("folder", IsADirectoryError, ""),
    ("missing.dng", FileNotFoundError, ""),
    (__import__("io").StringIO("text"), TypeError, "binary mode"),
])
def test_raw_sources_that_are_no_raw_file(tmp_path, source, error, words):
    (tmp_path / "folder").mkdir()
    if isinstance(source, str):
        source = tmp_path / source
    for call in (korvan.develop, korvan.raw_info, korvan.imread):
        if hasattr(source, "seek"):
            source.seek(0)
        with pytest.raises(error, match=words) as caught:
            call(source)
        assert str(caught.value).count("korvan.") <= 1


def test_an_unreadable_file_raises_permission_error(tmp_path, dngs):
    import os

    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    locked = tmp_path / "locked.dng"
    locked.write_bytes(dngs["rggb"].read_bytes())
    locked.chmod(0)
    with pytest.raises(PermissionError):
        korvan.develop(locked)


def test_messages_name_the_keywords_of_the_package(tmp_path, dngs):
    cases = [
        (lambda: korvan.develop(dngs["rggb"], max_megapixels=0.001), "max_megapixels="),
        (lambda: korvan.develop(dngs["rggb"], max_memory=1 << 16), "max_memory="),
    ]
    locked = tmp_path / "locked.png"
    korvan.write_picture(locked, np.zeros((4, 4), np.uint8))
    locked.chmod(0o444)
    cases.append((lambda: korvan.write_picture(locked, np.ones((4, 4), np.uint8)), "force=True"))
    for call, words in cases:
        with pytest.raises(korvan.KorvanError) as caught:
            call()
        assert words in str(caught.value) and "--" not in str(caught.value)
    korvan.write_picture(locked, np.ones((4, 4), np.uint8), force=True)


def test_jpeg_and_file_objects_write_what_the_program_writes(tmp_path, cli, dngs):
    import io

    program = tmp_path / "program.jpg"
    subprocess.run([cli, "develop", "--quality", "80", str(dngs["rggb"]), "-o", str(program)], check=True,
                   capture_output=True)
    picture, shot = korvan.develop(dngs["rggb"]), korvan.raw_info(dngs["rggb"])
    korvan.write_picture(tmp_path / "ours.JPG", picture, quality=80, colour_space="srgb", shot=shot)
    assert (tmp_path / "ours.JPG").read_bytes() == program.read_bytes()
    for fmt in ("jpeg", "PNG", "tiff", "raw"):
        korvan.write_picture(tmp_path / "by_path", picture, format=fmt, quality=80, colour_space="srgb", shot=shot)
        memory = io.BytesIO()
        korvan.write_picture(memory, picture, format=fmt, quality=80, colour_space="srgb", shot=shot)
        assert memory.getvalue() == (tmp_path / "by_path").read_bytes()
    with pytest.raises(ValueError, match="give format="):
        korvan.write_picture(io.BytesIO(), picture)


def test_imread_gives_the_mosaic_levels_and_colour_data_of_the_file(tmp_path):
    import io

    rng = np.random.default_rng(8)
    mosaic = random_mosaic(rng, 40, 60)
    path = tmp_path / "grbg.dng"
    write_dng(path, mosaic, pattern="grbg", black=200, white=15000)
    for source in (path, path.read_bytes(), io.BytesIO(path.read_bytes())):
        with korvan.imread(source) as raw:
            assert raw.info == korvan.raw_info(path) and raw.pattern == "grbg"
            assert raw.mosaic.dtype == np.uint16 and np.array_equal(raw.mosaic, mosaic)
            assert raw.site_colours.tolist() == [[1, 0], [2, 1]]
            assert raw.black_levels.tolist() == [[200, 200], [200, 200]] and raw.white_level == 15000
            assert np.allclose(raw.camera_white_balance, (2.0, 1.0, 1.6), rtol=1e-3)
            assert raw.camera_matrix.shape == (3, 3)
            assert np.array_equal(raw.postprocess(half=True, depth=16), korvan.develop(path, half=True, depth=16))
            assert np.array_equal(raw.mosaic, mosaic)  # developing leaves the mosaic as decoded
            assert korvan.demosaic(raw.mosaic, raw.pattern).shape == (40, 60, 3)
        with pytest.raises(ValueError, match="closed"):
            raw.postprocess()
    with pytest.raises(korvan.KorvanError, match="too short"):
        korvan.imread(b"II*\0")


@pytest.mark.parametrize("area,frame_at,margins,pattern", [
    (None, (0, 0, 30, 44), (0, 0), "rggb"),
    ((2, 4, 26, 40), (2, 4, 24, 36), (2, 4), "rggb"),
    # An active area on odd lines: the frame starts on the next even ones.
    ((3, 1, 28, 43), (4, 2, 24, 40), None, "bggr"),
])
def test_imread_gives_the_whole_sensor_frame_and_the_visible_area_in_it(tmp_path, area, frame_at, margins, pattern):
    full = random_mosaic(np.random.default_rng(9), 30, 44)
    path = tmp_path / "active.dng"
    write_dng(path, full, active_area=area)
    top, left, h, w = frame_at
    with korvan.imread(path) as raw:
        assert raw.raw_image.dtype == np.uint16 and np.array_equal(raw.raw_image, full)
        assert np.array_equal(raw.mosaic, full[top:top + h, left:left + w]) and raw.pattern == pattern
        info = korvan.raw_info(path)
        assert (info["raw_width"], info["raw_height"], info["width"], info["height"]) == (44, 30, w, h)
        if margins is not None:
            assert (raw.top_margin, raw.left_margin) == margins
            assert np.array_equal(raw.raw_image_visible, full[area[0]:area[2], area[1]:area[3]] if area else full)
        assert np.array_equal(korvan.demosaic(raw.mosaic, raw.pattern),
                              korvan.demosaic(np.ascontiguousarray(raw.mosaic), pattern))
    assert not raw.raw_image.flags.writeable and np.array_equal(raw.raw_image, full)  # kept past close()


@pytest.mark.parametrize("fault", ["crash@open", "abort@decode"])
def test_a_file_that_crashes_the_decoder_raises_and_the_interpreter_goes_on(dngs, fault):
    """The decoder runs in a process of its own: a crash there (an exit,
    under the sanitizers, which catch it first) is the file's KorvanError,
    and this interpreter converts the next file."""
    import os
    import sys

    script = ("import sys, korvan\n"
              "path = sys.argv[1]\n"
              "calls = [lambda: korvan.develop(path), lambda: korvan.develop(open(path, 'rb').read()),\n"
              "         lambda: korvan.imread(path).mosaic, lambda: korvan.raw_info(path)]\n"
              "for call in calls:\n"
              "    try:\n"
              "        call()\n"
              "        print('read')\n"
              "    except korvan.KorvanError as e:\n"
              "        print('refused', 'raw decoder' in str(e))\n")
    run = subprocess.run([sys.executable, "-c", script, str(dngs["rggb"])], capture_output=True, text=True,
                         env=dict(os.environ, KORVAN_RAW_DECODER_FAULT=fault), timeout=120)
    assert run.returncode == 0, run.stderr
    # A crash when the file is opened fails every call; one while the
    # samples are decoded fails those that decode them.
    expected = ["refused True"] * 4 if fault == "crash@open" else ["refused True"] * 3 + ["read"]
    assert run.stdout.split("\n")[:4] == expected
    assert korvan.develop(dngs["rggb"]).shape == (70, 90, 3)


def test_a_damaged_file_is_refused_unless_accepted_and_then_warned_of(dngs):
    """A decoder that leaves part of the frame unwritten (made to, here)
    reports the file damaged: a KorvanError, or with accept_damaged=True
    the picture and a DamagedFileWarning pointing at the caller's line."""
    import sys

    script = ("import sys, warnings, korvan\n"
              "path = sys.argv[1]\n"
              "warnings.simplefilter('always')\n"
              "for accept in (False, True):\n"
              "    for call in (lambda: korvan.develop(path, accept_damaged=accept).shape,\n"
              "                 lambda: korvan.imread(path, accept_damaged=accept).mosaic.shape):\n"
              "        with warnings.catch_warnings(record=True) as caught:\n"
              "            try:\n"
              "                print(call(), end=' ')\n"
              "            except korvan.KorvanError as e:\n"
              "                print('refused', 'accept_damaged=True' in str(e), end=' ')\n"
              "        print([(w.category.__name__, w.filename == '<string>', 'unwritten' in str(w.message))\n"
              "               for w in caught])\n")
    run = subprocess.run([sys.executable, "-c", script, str(dngs["rggb"])], capture_output=True, text=True,
                         env=dict(os.environ, KORVAN_RAW_DECODER_FAULT="hole@decode"), timeout=120)
    assert run.returncode == 0, run.stderr
    warned = "[('DamagedFileWarning', True, True)]"
    assert run.stdout.split("\n")[:4] == ["refused True []", "refused True []", "(70, 90, 3) " + warned,
                                            "(70, 90) " + warned]


def test_a_developed_picture_is_written_without_a_copy(tmp_path):
    """develop() hands over the camera library's picture itself, and
    write_picture() writes that picture as it is: writing takes far less
    memory than the picture (peak resident memory of a fresh process, reset
    before the write)."""
    import sys

    if not os.access("/proc/self/clear_refs", os.W_OK):
        pytest.skip("the peak resident memory cannot be reset here")
    path = tmp_path / "big.dng"
    write_dng(path, random_mosaic(np.random.default_rng(4), 1200, 1600))
    script = ("import sys, korvan\n"
              "def status(key):\n"
              "    return next(int(l.split()[1]) for l in open('/proc/self/status') if l.startswith(key))\n"
              "picture = korvan.develop(sys.argv[1], depth=16, threads=2)\n"
              "open('/proc/self/clear_refs', 'w').write('5')\n"
              "before = status('VmRSS:')\n"
              "korvan.write_picture(sys.argv[2], picture)\n"
              "print((status('VmHWM:') - before) / (picture.nbytes >> 10))\n")
    run = subprocess.run([sys.executable, "-c", script, str(path), str(tmp_path / "out.tif")], capture_output=True,
                         text=True, check=True)
    assert float(run.stdout) < 0.3


def test_an_array_of_the_callers_is_written_where_it_lies(tmp_path):
    """Whole arrays, crops and flips (rows at any stride) are written
    without a copy: a peak resident memory far below the array's (a fresh
    process that writes nothing else, the peak reset before each write),
    and the same file as of a packed copy."""
    import sys

    if not os.access("/proc/self/clear_refs", os.W_OK):
        pytest.skip("the peak resident memory cannot be reset here")
    pictures = ("import numpy as np\n"
                "full = np.random.default_rng(1).integers(0, 65536, (1500, 2000, 3), dtype=np.uint16)\n"
                "eight = (full >> 8).astype(np.uint8)\n"
                "cases = [('whole.tif', full), ('whole.png', eight), ('crop.raw', full[100:-100, 50:-50]),\n"
                "         ('flip.jpg', eight[::-1]), ('crop.tif', eight[7:-9, 3:-5]), ('flip.raw', full[::-2])]\n")
    script = pictures + ("import sys, korvan\n"
                         "def status(key):\n"
                         "    return next(int(l.split()[1]) for l in open('/proc/self/status') if l.startswith(key))\n"
                         "for name, picture in cases:\n"
                         "    open('/proc/self/clear_refs', 'w').write('5')\n"
                         "    before = status('VmRSS:')\n"
                         "    korvan.write_picture(sys.argv[1] + '/' + name, picture)\n"
                         "    print(name, (status('VmHWM:') - before) / (picture.nbytes >> 10))\n")
    run = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True, check=True)
    grown = dict(line.split() for line in run.stdout.split("\n")[:-1])
    made = {}
    exec(pictures, made)
    for name, picture in made["cases"]:
        assert float(grown[name]) < 0.3, (name, grown[name])
        korvan.write_picture(tmp_path / ("packed-" + name), np.ascontiguousarray(picture))
        assert (tmp_path / name).read_bytes() == (tmp_path / ("packed-" + name)).read_bytes(), name
