package com.kovamobile.daymarl.logger.physical.core;

/** Receives the report of both recognition types. */
class ServiceParam {
    DMAnalysisInfo[] info;

    public void setInfo(DMAnalysisInfo[] info) { this.info = info; }
}
