# The version of the package korvan.
__version__ = "0.1.0"
