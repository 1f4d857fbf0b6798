# Included by the MIDI transcripts' setup files: the loop driver alone in
# the "mididrivers" folder of the shared folder (searched before the
# program's own, which holds the machine's driver too).
get_filename_component(kivdir ${KIVRT} DIRECTORY)
file(MAKE_DIRECTORY ${home}/common/mididrivers)
file(COPY ${kivdir}/mididrivers/midi_loop.kve DESTINATION ${home}/common/mididrivers)
