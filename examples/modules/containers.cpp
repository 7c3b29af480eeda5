// A C++ module with the standard library: containers, strings, algorithms, std::function, smart
// pointers, run-time type information, and static objects that zelk_run_constructors builds.
// Built without exceptions: a failed check of the library (here vector::at out of range, with a
// negative first argument) ends the module as abort() does.
#include <zelk_runtime.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

struct Animal {
  virtual ~Animal() = default;
  virtual int legs() const = 0;
};
struct Bird : Animal {
  int legs() const override { return 2; }
};
struct Dog : Animal {
  int legs() const override { return 4; }
};

// Static objects with heap storage, built at run time by their constructors.
const std::map<std::string, int> weights = {{"one", 1}, {"two", 2}, {"three", 3}};
const std::string banner(40, '*');

}  // namespace

extern "C" int OPXMod_Load(int a, int b) {
  zelk_run_constructors();
  if (a < 0) {
    std::vector<int> one(1);
    return one.at(static_cast<size_t>(b));
  }
  std::vector<std::unique_ptr<Animal>> animals;
  animals.push_back(std::make_unique<Bird>());
  animals.push_back(std::make_unique<Dog>());
  animals.push_back(std::make_unique<Dog>());
  int legs = 0;
  for (const auto& animal : animals) legs += animal->legs();  // 10
  auto dogs = std::count_if(animals.begin(), animals.end(),
                            [](const auto& animal) { return dynamic_cast<Dog*>(animal.get()) != nullptr; });  // 2
  int is_bird = typeid(*animals[0]) == typeid(Bird) ? 1 : 0;  // 1

  std::string text = std::to_string(a) + "+" + std::to_string(b);  // "5+9": 3
  std::vector<int> numbers{b, a, 3, 1};
  std::sort(numbers.begin(), numbers.end());  // 1 3 5 9
  std::function<int(int)> scale = [a](int x) { return x * a; };
  std::shared_ptr<int> three = std::make_shared<int>(weights.at("three"));

  // 10 + 2 + 1 + 3 + 1 + 9 + 10 + 3 + 3 + 0 = 42 for 5 and 9.
  return legs + static_cast<int>(dogs) + is_bird + static_cast<int>(text.size()) + numbers.front() +
         numbers.back() + scale(2) + *three + static_cast<int>(weights.size()) +
         static_cast<int>(banner.size()) - 40;
}
