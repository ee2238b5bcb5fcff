"""The PWG raster stream inside a pwgfilter job, for the benchmarks that
compare or recompress it."""
import zlib

MARKER = b"@PJL ENTER LANGUAGE=PWGRASTER\n"


def raster_of_job(job_path):
    """The decompressed raster stream of the job file, or None when the file
    holds no complete gzip member that starts one."""
    with open(job_path, "rb") as f:
        data = f.read()
    at = data.find(MARKER)
    if at < 0:
        return None
    stream = zlib.decompressobj(31)
    raster = stream.decompress(data[at + len(MARKER):])
    return raster if stream.eof and raster.startswith(b"RaS2") else None
