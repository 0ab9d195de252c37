package com.kovamobile.daymarl.logger.physical.core;

/** The app's configuration object for one recognition type. */
class ServiceConfig {
    final DMRcgType type;
    final boolean steps, freq, accel, gyro, atmo;

    ServiceConfig(DMRcgType type, boolean steps, boolean freq, boolean accel, boolean gyro, boolean atmo) {
        this.type = type;
        this.steps = steps;
        this.freq = freq;
        this.accel = accel;
        this.gyro = gyro;
        this.atmo = atmo;
    }

    public DMRcgType getType() { return type; }
    public boolean isAnalysis_Steps() { return steps; }
    public boolean isAnalysis_Freq() { return freq; }
    public boolean isUseAccel() { return accel; }
    public boolean isUseGyro() { return gyro; }
    public boolean isUseAtmo() { return atmo; }
}
