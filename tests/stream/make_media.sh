#!/bin/sh
# Encodes the clips the stream tests cut, and what ffprobe says about them, into $1.
# Runs once per build tree; the outputs are cached there.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
ff="ffmpeg -hide_banner -loglevel error -nostdin -y"
src="-f lavfi -i testsrc=size=352x288:rate=25"
$ff $src -frames:v 50 -c:v libx264 -preset ultrafast -g 25 -bf 0 -b:v 500k -f h264 h264.h264
# A constant 2 Mbit/s, as a camera sends: a busy picture and filler-padded rate control.
$ff -f lavfi -i testsrc2=size=352x288:rate=25 -vf noise=alls=12:allf=t -frames:v 250 -c:v libx264 \
  -preset ultrafast -g 25 -bf 0 -b:v 2M -minrate 2M -maxrate 2M -bufsize 1M -x264-params nal-hrd=cbr \
  -f h264 h264_2m.h264
$ff $src -frames:v 50 -c:v mpeg4 -g 12 -bf 0 -b:v 400k -f m4v mpeg4.m4v
$ff $src -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -c:v mpeg4 -g 12 -bf 0 -b:v 400k \
  -c:a pcm_s16le -ac 1 -ar 8000 -f avi clip.avi
$ff -f lavfi -i sine=frequency=440:sample_rate=8000 -t 10 -f alaw alaw.raw
# Containers as ffmpeg packs them, each with ffprobe's picture count beside it.
tone="-f lavfi -i sine=frequency=440:sample_rate=16000"
$ff $src $tone -frames:v 50 -c:v mpeg4 -q:v 4 -bf 0 -g 12 -c:a mp2 -ac 1 -shortest -f vob table_vob.mpg
$ff $src $tone -frames:v 50 -c:v mpeg4 -q:v 4 -bf 2 -g 12 -c:a mp2 -ac 1 -shortest -f mpeg table_mpeg.mpg
$ff $src -frames:v 50 -c:v mpeg4 -q:v 4 -bf 2 -g 12 -f m4v table_bframes.m4v
for f in table_vob.mpg table_mpeg.mpg table_bframes.m4v; do
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$f" >"$f.count"
done
for f in h264.h264 h264_2m.h264 mpeg4.m4v; do
  ffprobe -v error -select_streams v:0 -show_entries packet=size,pos,flags -of csv=p=0 "$f" >"$f.csv"
done
ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 clip.avi \
  >clip.avi.count
ffprobe -v error -select_streams v:0 -show_entries packet=size,pos,flags -of csv=p=0 clip.avi >clip.avi.csv
touch stamp
