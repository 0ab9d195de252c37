package com.kova.corla.time;

/** Test-only native: raises the Java exception that the binding maps a result code to. */
final class ExceptionProbe {
    static {
        System.loadLibrary("jcorla_tec_testsupport");
    }

    private ExceptionProbe() {}

    /** Raises the code's exception; 0 (and nothing raised) for the codes without one. */
    static native int throwFor(int code);
}
