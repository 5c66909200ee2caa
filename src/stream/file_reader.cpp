#include "stream/file_reader.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "util/logging.h"

namespace {

// What one stage thread works on; filled before the thread starts, owned by the thread.
struct FileReader {
  FILE* file;
  RingBuffer* output;
  int64_t left;  // bytes announced and not yet copied; -1 for a file of unknown size
};

// What a regular file still holds from its current position, which the stage copies and no
// more (a file that grows meanwhile does not stretch the stream); -1 for anything else.
int64_t BytesLeftIn(FILE* file) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  off_t at = ftello(file);
  if (at < 0) return -1;
  return st.st_size > at ? static_cast<int64_t>(st.st_size - at) : 0;
}

// Stages whose end someone may still wait for, by their output buffer. A stage marks itself done
// after its last touch of the buffer; JoinFileReader waits for that mark.
struct Stages {
  std::mutex lock;
  std::condition_variable ended;
  std::map<RingBuffer*, bool> done;
};

Stages& AllStages() {
  // Owned by the process and never destroyed: a stage may still finish while static objects are
  // being destroyed at exit.
  static Stages* stages = new Stages;
  return *stages;
}

void MarkDone(RingBuffer* output) {
  Stages& stages = AllStages();
  std::lock_guard<std::mutex> guard(stages.lock);
  stages.done[output] = true;
  stages.ended.notify_all();
}

bool IsClosed(RingBuffer* buffer) {
  pthread_mutex_lock(&buffer->lock);
  bool closed = buffer->closed != 0;
  pthread_mutex_unlock(&buffer->lock);
  return closed;
}

// Copies the file into the buffer until the file ends, the length announced is reached or the
// buffer's reader closes it.
void CopyIntoBuffer(const FileReader& reader, int64_t left) {
  std::vector<unsigned char> block(kFileReaderBlockSize, 0);
  for (;;) {
    if (IsClosed(reader.output) || left == 0) break;
    size_t want = block.size();
    if (left > 0 && static_cast<int64_t>(want) > left) want = static_cast<size_t>(left);
    size_t got = fread(block.data(), 1, want, reader.file);
    if (got == 0) break;
    if (left > 0) left -= static_cast<int64_t>(got);
    fflush(stdout);
    // A reader that closed the buffer makes this fail instead of wait: the copy stops here.
    if (RingBuffer_write(reader.output, block.data(), static_cast<int32_t>(got)) < 0) break;
    if (feof(reader.file)) break;
  }
}

void* RunFileReader(void* argument) {
  RingBuffer* output = nullptr;
  {
    std::unique_ptr<FileReader> reader(static_cast<FileReader*>(argument));
    output = reader->output;
    // Nobody joins a stage; its end is only ever observed through its buffer (or MarkDone).
    pthread_detach(pthread_self());
    LogMessage("[Streamer] [FileReader] Starting...\n");
    CopyIntoBuffer(*reader, reader->left);
    fclose(reader->file);
  }
  // Everything the stage allocated is freed before its end is marked: whoever waits for the mark
  // may end the process (or count its memory) at once.
  // The end of the file is the end of the stream: a reader short of fields gets -1, not a hang.
  RingBuffer_close(output);
  LogMessage("[Streamer] [FileReader] Done.\n");
  MarkDone(output);
  return nullptr;
}

}  // namespace

RingBuffer* StartFileReader(FILE* file) {
  RingBuffer* output = RingBuffer_create(kFileReaderBufferId, kFileReaderCapacity);
  if (!output) {
    LogMessage("[Streamer] [FileReader] Unable to create the reader's buffer\n");
    fclose(file);
    return nullptr;
  }
  auto reader = std::make_unique<FileReader>(FileReader{file, output, BytesLeftIn(file)});
  // Announced before the stage runs: the reader may refuse a length that the file cannot hold.
  RingBuffer_announce(output, reader->left);

  // The thread inherits the mask in force when it is created: block everything around the
  // creation so signals keep going to the threads that handle them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  {
    std::lock_guard<std::mutex> guard(AllStages().lock);
    AllStages().done[output] = false;
  }
  pthread_t thread;
  int started = pthread_create(&thread, nullptr, RunFileReader, reader.get());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  if (started != 0) {
    LogMessage("[Streamer] [FileReader] Unable to start the reader thread (error %d)\n", started);
    fclose(file);
    {
      std::lock_guard<std::mutex> guard(AllStages().lock);
      AllStages().done.erase(output);
    }
    RingBuffer_free(output);
    return nullptr;
  }
  reader.release();  // the thread owns it now
  return output;
}

void JoinFileReader(RingBuffer* output) {
  Stages& stages = AllStages();
  std::unique_lock<std::mutex> guard(stages.lock);
  if (stages.done.find(output) == stages.done.end()) return;
  stages.ended.wait(guard, [&] { return stages.done[output]; });
  stages.done.erase(output);
}
